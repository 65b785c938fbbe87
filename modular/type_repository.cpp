/*
 * Implements an in-memory catalogue that is filled from the top down: the repository hands out
 * categories, a category creates module types, and a type collects its texts, settings and
 * messages. Categories own their types and sub-categories, while the repository keeps two more
 * views of the same types, an id map and a registration list, which addModuleType and the category
 * destructor keep in step. Lookups that find nothing and indexes past the end give null. Texts are
 * copied on the way in, so a caller's strings need not outlive the call.
 */
#include "modular/type_repository.h"

#include <algorithm>
#include <cstring>

namespace {

// Exact, case-sensitive match of two names; a null name matches nothing.
bool names_equal(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The entry stays owned by whoever owned it before. A negative int passed as i arrives as a huge
// unsigned value, so -1 gives null too.
template <typename T>
T* entry_or_null(const std::vector<T*>& list, unsigned i) {
  return i < list.size() ? list[i] : nullptr;
}

// This overload serves the lists that own their entries; get() only lends the pointer, which dies
// with the entry.
template <typename T>
T* entry_or_null(const std::vector<std::unique_ptr<T>>& list, unsigned i) {
  return i < list.size() ? list[i].get() : nullptr;
}

// Removes entry i (the following ones move down); past the end: nothing.
template <typename V>
void erase_at(V& list, unsigned i) {
  if (i < list.size()) {
    // Closing the gap uses move assignment, so the entries need only be movable; texts and
    // unique_ptr entries cannot be copied.
    list.erase(list.begin() + i);
    // erase keeps the capacity of the vector; the swap with an empty temporary gives the storage
    // back once the last entry is gone.
    if (list.empty())
      V().swap(list);
  }
}

} // namespace

// ---------------------------------------------------------------------------

TypeRepositoryText& TypeRepositoryText::operator=(TypeRepositoryText&& other) noexcept {
  // Without this test a self-move would delete the text and end up null.
  if (this != &other) {
    delete[] text_;
    text_ = other.text_;
    // The source gives up the array, so that its destructor does not delete it a second time.
    other.text_ = nullptr;
  }
  return *this;
}

void TypeRepositoryText::set(const char* text) {
  if (text == text_)
    return;
  // The copy is finished before the old array goes, so text may point into the current text: with
  // "abcd" held, set(get() + 2) leaves "cd". If new throws, the old text is still in place.
  char* copy = nullptr;
  if (text != nullptr) {
    // The terminating zero is counted and copied too: "abc" gives n = 4.
    size_t n = std::strlen(text) + 1;
    copy = new char[n];
    std::memcpy(copy, text, n);
  }
  delete[] text_;
  text_ = copy;
}

// ---------------------------------------------------------------------------

CParameter::CParameter(const char* name, int def, int min, int max, bool flag)
    : name_(name), type_(0), intDefault_(def), intMax_(max), intMin_(min), flags_(flag ? 1 : 0) {}

CParameter::CParameter(const char* name, float def, float min, float max, bool flag)
    : name_(name), type_(1), default_(def), max_(max), min_(min), flags_(flag ? 1 : 0) {}

CMessage::CMessage(int id, const char* name, const char* text) : name_(name), text_(text), id_(id) {}

// ---------------------------------------------------------------------------

CModuleType::CModuleType(const char* typeId, CCategory* category)
    : typeId_(typeId), category_(category) {}

CModuleType::~CModuleType() = default;

// Each call replaces all three texts; a null argument clears the text it stands for.
void CModuleType::setTexts(const char* name, const char* littleHelp, const char* help) {
  name_.set(name);
  littleHelp_.set(littleHelp);
  help_.set(help);
}

void CModuleType::setPanelLayout(const char*) {}

void CModuleType::addInput(const char* name) { inputNames_.emplace_back(name); }

void CModuleType::addOutput(const char* name) { outputNames_.emplace_back(name); }

CParameter* CModuleType::addIntSetting(const char* name, int def, int min, int max, bool flag) {
  settings_.push_back(std::make_unique<CParameter>(name, def, min, max, flag));
  return settings_.back().get();
}

CParameter* CModuleType::addFloatSetting(const char* name, float def, float min, float max,
                                         bool flag) {
  settings_.push_back(std::make_unique<CParameter>(name, def, min, max, flag));
  return settings_.back().get();
}

void CModuleType::addMessage(int id, const char* name, const char* text) {
  messages_.push_back(std::make_unique<CMessage>(id, name, text));
}

const char* CModuleType::getInputName(unsigned i) const {
  return i < inputNames_.size() ? inputNames_[i].get() : nullptr;
}

const char* CModuleType::getOutputName(unsigned i) const {
  return i < outputNames_.size() ? outputNames_[i].get() : nullptr;
}

const KVFParameter* CModuleType::getSetting(unsigned i) const { return entry_or_null(settings_, i); }

KVFParameter* CModuleType::getSettingMutable(unsigned i) { return entry_or_null(settings_, i); }

// Searches in the order of adding, so of two messages with the same id the earlier one is
// returned. Ids are read at each call, so a setId made later takes effect at once.
const KVFMessage* CModuleType::getMessageById(int id) const {
  for (const auto& message : messages_)
    if (message->getId() == id)
      return message.get();
  return nullptr;
}

const KVFMessage* CModuleType::getMessage(unsigned i) const { return entry_or_null(messages_, i); }

KVFMessage* CModuleType::getMessageMutable(unsigned i) { return entry_or_null(messages_, i); }

const KVFMessage* CModuleType::findMessage(int id) const {
  // The loop has no bound of its own: messages_ holds no null entries, so the null that getMessage
  // gives past the end stops it, and is also the result for an unknown id.
  for (unsigned i = 0;; ++i) {
    const KVFMessage* message = getMessage(i);
    if (message == nullptr || message->getId() == id)
      return message;
  }
}

const KVFCategoryUse* CModuleType::getCategory() const { return category_; }

t_module* CModuleType::createInstance(const char* line) const {
  if (creator_ == nullptr || line == nullptr)
    return nullptr;
  return creator_(line);
}

// Later indexes drop by one, so a caller that removes several entries by index has to go from the
// highest down. The same holds for the three removers below.
void CModuleType::removeInput(unsigned i) { erase_at(inputNames_, i); }

void CModuleType::removeOutput(unsigned i) { erase_at(outputNames_, i); }

void CModuleType::removeSetting(unsigned i) { erase_at(settings_, i); }

void CModuleType::removeMessage(unsigned i) { erase_at(messages_, i); }

// ---------------------------------------------------------------------------

CCategory::CCategory(const char* name, CTypeRepository* repository, CCategory* parent)
    : name_(name), repository_(repository), parent_(parent) {}

CCategory::~CCategory() {
  for (CModuleType* type : moduleTypes_) {
    // Unregistering comes before the delete because it reads the type's id. It edits the
    // repository's lists, not this category's, so the loop is not disturbed.
    if (repository_ != nullptr)
      repository_->unregisterModuleType(type);
    delete type;
  }
  for (CCategory* sub : subCategories_)
    delete sub;
}

CModuleType* CCategory::addModuleType(const char* typeId) {
  // The id is looked up in the whole repository, so one that is taken in a different category is
  // refused as well.
  if (typeId == nullptr || repository_ == nullptr || repository_->getModuleTypeMutable(typeId) != nullptr)
    return nullptr;
  auto type = std::make_unique<CModuleType>(typeId, this);
  moduleTypes_.push_back(type.get());
  repository_->registerModuleType(type.get());
  return type.release();
}

CCategory* CCategory::getOrAddSubCategory(const char* name) {
  if (name == nullptr)
    return nullptr;
  // Only direct children are compared, so the same name under two parents makes two categories.
  for (CCategory* sub : subCategories_)
    if (names_equal(sub->getName(), name))
      return sub;
  auto sub = std::make_unique<CCategory>(name, repository_, this);
  subCategories_.push_back(sub.get());
  return sub.release();
}

const KVFModuleTypeUse* CCategory::getModuleTypeAt(unsigned i) const {
  return entry_or_null(moduleTypes_, i);
}

KVFModuleTypeUse* CCategory::getModuleTypeAtMutable(unsigned i) {
  return entry_or_null(moduleTypes_, i);
}

// Takes the type out of this category's own list without deleting it; sub-categories are not
// searched and a null id matches nothing. The repository still lists the type, so addModuleType
// goes on refusing its id.
void CCategory::removeModuleType(const char* typeId) {
  auto it = std::find_if(moduleTypes_.begin(), moduleTypes_.end(),
                         [typeId](CModuleType* t) { return names_equal(t->getTypeId(), typeId); });
  if (it != moduleTypes_.end())
    moduleTypes_.erase(it);
}

const KVFCategoryUse* CCategory::getSubCategoryAt(unsigned i) const {
  return entry_or_null(subCategories_, i);
}

KVFCategoryUse* CCategory::getSubCategoryAtMutable(unsigned i) {
  return entry_or_null(subCategories_, i);
}

// ---------------------------------------------------------------------------

CTypeRepository::~CTypeRepository() {
  // Each category unregisters the types it deletes.
  for (CCategory* category : categories_)
    delete category;
  categories_.clear();
  // Types taken out of their category's list (removeModuleType) are owned by
  // no category any more but are still registered: delete them here, once.
  std::vector<CModuleType*> orphans;
  orphans.swap(moduleTypes_);
  typesById_.clear();
  // registerModuleType appends without looking for an earlier entry, so a type may be listed
  // twice. Sorting puts equal pointers side by side for unique: a list A, B, A is deleted as A and
  // B.
  std::sort(orphans.begin(), orphans.end());
  orphans.erase(std::unique(orphans.begin(), orphans.end()), orphans.end());
  for (CModuleType* type : orphans)
    delete type;
}

CCategory* CTypeRepository::getOrAddCategory(const char* name) {
  if (name == nullptr)
    return nullptr;
  if (CCategory* found = findCategory(name))
    return found;
  auto category = std::make_unique<CCategory>(name, this, nullptr);
  categories_.push_back(category.get());
  return category.release();
}

CModuleType* CTypeRepository::findType(const char* typeId) const {
  if (typeId == nullptr)
    return nullptr;
  // The map's std::less<> lets find compare the C string without building a std::string. That
  // comparison reads the text, hence the null test before it.
  auto it = typesById_.find(typeId);
  return it == typesById_.end() ? nullptr : it->second;
}

const KVFModuleTypeUse* CTypeRepository::getModuleType(const char* typeId) const {
  return findType(typeId);
}

KVFModuleTypeUse* CTypeRepository::getModuleTypeMutable(const char* typeId) {
  return findType(typeId);
}

const KVFModuleTypeUse* CTypeRepository::getModuleTypeAt(unsigned i) const {
  return entry_or_null(moduleTypes_, i);
}

KVFModuleTypeUse* CTypeRepository::getModuleTypeAtMutable(unsigned i) {
  return entry_or_null(moduleTypes_, i);
}

const KVFCategoryUse* CTypeRepository::getCategory(const char* name) const {
  return findCategory(name);
}

KVFCategoryUse* CTypeRepository::getCategoryMutable(const char* name) { return findCategory(name); }

const KVFCategoryUse* CTypeRepository::getCategoryAt(unsigned i) const {
  return entry_or_null(categories_, i);
}

KVFCategoryUse* CTypeRepository::getCategoryAtMutable(unsigned i) {
  return entry_or_null(categories_, i);
}

void CTypeRepository::registerModuleType(CModuleType* type) {
  if (type == nullptr || type->getTypeId() == nullptr)
    return;
  typesById_.insert_or_assign(std::string(type->getTypeId()), type);
  moduleTypes_.push_back(type);
}

void CTypeRepository::unregisterModuleType(CModuleType* type) {
  if (type == nullptr)
    return;
  if (type->getTypeId() != nullptr) {
    auto entry = typesById_.find(type->getTypeId());
    // If a different type has since been registered under this id, the map entry belongs to that
    // one and stays.
    if (entry != typesById_.end() && entry->second == type)
      typesById_.erase(entry);
  }
  auto it = std::find(moduleTypes_.begin(), moduleTypes_.end(), type);
  if (it != moduleTypes_.end())
    moduleTypes_.erase(it);
}

CCategory* CTypeRepository::findCategory(const char* name) const {
  for (CCategory* category : categories_)
    if (names_equal(category->getName(), name))
      return category;
  return nullptr;
}
