// The catalogue of module types: categories, module types, their creation
// settings and parameter messages.
//
// Registrars see only the Fill interfaces; readers use the Use interfaces,
// each of which extends its Fill interface. The order of the virtual
// operations of every interface is fixed (registration code is compiled
// against it): never reorder, insert or remove a virtual function here.
//
// Nothing here locks: the repository is filled once, before any reader exists.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

// Only pointers to it pass through this header, so the incomplete type is enough and the catalogue
// does not depend on the layout of a record.
struct t_module;

// Builds a module record from a creation line; null on failure.
typedef t_module* (*t_module_creator)(const char* line);

// The interfaces below name one another in their return types before the definitions follow; for
// pointers these declarations suffice.
class KVFCategoryFill;
class KVFCategoryUse;
class KVFModuleTypeFill;
class KVFModuleTypeUse;

// A creation setting of a module type (one field of its creation line).
class KVFParameter {
public:
  // Virtual, so that deleting through the interface runs the destructor of the implementing class.
  virtual ~KVFParameter() {}
  virtual const char* getName() const = 0;
  virtual int getType() const = 0; // 0 int, 1 float
  // Float and integer values are stored apart and nothing converts between them, so a reader asks
  // getType first. An integer setting made with default 5 in 0..10 gives 5 from getIntDefault but
  // 0 from getDefault.
  virtual float getDefault() const = 0;
  // The maximum comes before the minimum here, whereas addIntSetting and addFloatSetting take the
  // minimum first.
  virtual float getMax() const = 0;
  virtual float getMin() const = 0;
  virtual int getIntDefault() const = 0;
  virtual int getIntMax() const = 0;
  virtual int getIntMin() const = 0;
  // CParameter starts this at 1 when the flag argument of the add call is true and at 0 otherwise;
  // setFlags can then store any int.
  virtual int getFlags() const = 0;
  virtual void setName(const char* name) = 0;
  // Changes the tag alone. The default and the limits stay as they were, so the values that go
  // with the new type have to be set as well.
  virtual void setType(int type) = 0;
  virtual void setDefault(float value) = 0;
  virtual void setMax(float value) = 0;
  virtual void setMin(float value) = 0;
  virtual void setIntDefault(int value) = 0;
  virtual void setIntMax(int value) = 0;
  virtual void setIntMin(int value) = 0;
  virtual void setFlags(int flags) = 0;
};

// A parameter message that modules of a type accept.
class KVFMessage {
public:
  virtual ~KVFMessage() {}
  virtual int getId() const = 0;
  virtual const char* getName() const = 0;
  virtual const char* getText() const = 0;
  virtual void setId(int id) = 0;
  virtual void setName(const char* name) = 0;
  virtual void setText(const char* text) = 0;
};

// The registrar's entry point: from here it gets a category, from the category a type, and then
// fills the type. The objects stay owned by the catalogue, so a registrar deletes none of them.
class KVFTypeRepositoryFill {
public:
  virtual ~KVFTypeRepositoryFill() {}
  virtual int getVersion() = 0;
  // Asking again for a name gives the same category, so several registrars can add to one category
  // in whatever order they run. A null name gives null.
  virtual KVFCategoryFill* getOrAddCategory(const char* name) = 0;
};

// Adds lookup by name and by position. The const functions and their Mutable twins lead to the
// same objects and differ only in whether the result may be changed.
class KVFTypeRepositoryUse : public KVFTypeRepositoryFill {
public:
  virtual int getModuleTypeCount() const = 0;
  // The id has to match in full, case included; an unknown or null id gives null.
  virtual const KVFModuleTypeUse* getModuleType(const char* typeId) const = 0;
  virtual KVFModuleTypeUse* getModuleTypeMutable(const char* typeId) = 0;
  // Positions follow the order of registration across all categories, and they shift when an
  // earlier type is unregistered.
  virtual const KVFModuleTypeUse* getModuleTypeAt(unsigned i) const = 0;
  virtual KVFModuleTypeUse* getModuleTypeAtMutable(unsigned i) = 0;
  virtual int getCategoryCount() const = 0;
  // Searches the top-level categories only; a sub-category is reached through its parent.
  virtual const KVFCategoryUse* getCategory(const char* name) const = 0;
  virtual KVFCategoryUse* getCategoryMutable(const char* name) = 0;
  virtual const KVFCategoryUse* getCategoryAt(unsigned i) const = 0;
  virtual KVFCategoryUse* getCategoryAtMutable(unsigned i) = 0;
};

class KVFCategoryFill {
public:
  virtual ~KVFCategoryFill() {}
  // Gives null when nothing was added, which includes an id that is already in use, so a registrar
  // has to test the result before it fills the type.
  virtual KVFModuleTypeFill* addModuleType(const char* typeId) = 0;
  virtual KVFCategoryFill* getOrAddSubCategory(const char* name) = 0;
};

class KVFCategoryUse : public KVFCategoryFill {
public:
  virtual const char* getName() const = 0;
  // Counts the types placed directly in this category. A walk over the whole tree also has to
  // descend through getSubCategoryAt.
  virtual int getModuleTypeCount() const = 0;
  virtual const KVFModuleTypeUse* getModuleTypeAt(unsigned i) const = 0;
  virtual KVFModuleTypeUse* getModuleTypeAtMutable(unsigned i) = 0;
  virtual void removeModuleType(const char* typeId) = 0;
  virtual int getSubCategoryCount() const = 0;
  virtual const KVFCategoryUse* getSubCategoryAt(unsigned i) const = 0;
  virtual KVFCategoryUse* getSubCategoryAtMutable(unsigned i) = 0;
};

// Describes one module type after addModuleType has made it. The add functions append, so the
// order of the calls fixes the indexes that readers use later; setCreator and setTexts overwrite
// what an earlier call stored.
class KVFModuleTypeFill {
public:
  virtual ~KVFModuleTypeFill() {}
  // Until a creator is set the type is listed like the others, but createInstance gives null for
  // it.
  virtual void setCreator(t_module_creator creator) = 0;
  virtual void setTexts(const char* name, const char* littleHelp, const char* help) = 0;
  virtual void setPanelLayout(const char* layout) = 0;
  virtual void addInput(const char* name) = 0;
  virtual void addOutput(const char* name) = 0;
  // Arguments in the order default, minimum, maximum.
  virtual KVFParameter* addIntSetting(const char* name, int def, int min, int max, bool flag) = 0;
  // The result lets a registrar go on adjusting the new setting, for example its flags through
  // setFlags.
  virtual KVFParameter* addFloatSetting(const char* name, float def, float min, float max,
                                        bool flag) = 0;
  virtual void addMessage(int id, const char* name, const char* text) = 0;
  // A flag starts out false and can be raised but not lowered: the interface has no call that sets
  // it back. Raising it twice changes nothing.
  virtual void setFlag1() = 0;
  virtual void setFlag2() = 0;
  virtual void setFlag3() = 0;
  virtual void setFlag4() = 0;
  virtual void setFlag5() = 0;
  virtual void setFlag6() = 0;
  virtual void setFlag7() = 0;
  virtual void setFlag8() = 0;
  virtual void setFlag9() = 0;
  virtual void setFlag10() = 0;
};

class KVFModuleTypeUse : public KVFModuleTypeFill {
public:
  virtual int getInputCount() const = 0;
  virtual int getOutputCount() const = 0;
  virtual int getSettingCount() const = 0;
  virtual int getMessageCount() const = 0;
  virtual bool getFlag1() const = 0;
  virtual bool getFlag2() const = 0;
  virtual bool getFlag3() const = 0;
  virtual bool getFlag4() const = 0;
  virtual bool getFlag5() const = 0;
  virtual bool getFlag6() const = 0;
  virtual bool getFlag7() const = 0;
  virtual bool getFlag8() const = 0;
  virtual bool getFlag9() const = 0;
  virtual bool getFlag10() const = 0;
  virtual const char* getTypeId() const = 0;
  virtual const char* getName() const = 0;
  virtual const char* getLittleHelp() const = 0;
  virtual const char* getHelp() const = 0;
  virtual const char* getPanelLayout() const = 0;
  // Null can mean that i is past the end or that the name was added as null; getInputCount tells
  // the two apart. Output names work the same way.
  virtual const char* getInputName(unsigned i) const = 0;
  virtual const char* getOutputName(unsigned i) const = 0;
  virtual const KVFParameter* getSetting(unsigned i) const = 0;
  virtual KVFParameter* getSettingMutable(unsigned i) = 0;
  virtual const KVFMessage* getMessageById(int id) const = 0;
  virtual const KVFMessage* getMessage(unsigned i) const = 0;
  virtual KVFMessage* getMessageMutable(unsigned i) = 0;
  // In CModuleType this gives the same result as getMessageById; the two differ only in how they
  // walk the list.
  virtual const KVFMessage* findMessage(int id) const = 0;
  virtual const KVFCategoryUse* getCategory() const = 0;
  // Passes the line on to the creator without looking at its fields and returns whatever the
  // creator gives. The catalogue keeps no record of the instance.
  virtual t_module* createInstance(const char* line) const = 0;
  virtual t_module_creator getCreator() const = 0;
  virtual void removeInput(unsigned i) = 0;
  virtual void removeOutput(unsigned i) = 0;
  virtual void removeSetting(unsigned i) = 0;
  virtual void removeMessage(unsigned i) = 0;
};

// An owned copy of a text that may be null. Setting it to the pointer it
// already holds keeps the copy.
class TypeRepositoryText {
public:
  TypeRepositoryText() = default;
  // The member initializer has made text_ null before set runs, so set finds no old array to
  // delete.
  explicit TypeRepositoryText(const char* text) { set(text); }
  // A member-wise copy would leave two objects deleting one array, so copying is ruled out and
  // ownership can only be moved.
  TypeRepositoryText(const TypeRepositoryText&) = delete;
  TypeRepositoryText& operator=(const TypeRepositoryText&) = delete;
  // Takes over the array instead of copying it, so a pointer obtained from get() stays valid when
  // a vector of texts grows and moves its entries.
  TypeRepositoryText(TypeRepositoryText&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  TypeRepositoryText& operator=(TypeRepositoryText&& other) noexcept;
  // delete[] does nothing on null, so an object without a text or one that was moved from needs no
  // test.
  ~TypeRepositoryText() { delete[] text_; }

  void set(const char* text);
  // The object keeps ownership. The array ends when set is given another pointer or when its
  // holder is destroyed, so a caller that needs the text for longer has to copy it.
  const char* get() const { return text_; }

private:
  // Null means that there is no text, which is not the same as an empty text: that one is an array
  // holding just the terminating zero.
  char* text_ = nullptr;
};

// The classes point to one another, but their definitions have to run from parameter to
// repository: an override that returns CCategory* in place of KVFCategoryFill* compiles only once
// CCategory is completely defined.
class CTypeRepository;
class CCategory;
class CModuleType;

class CParameter : public KVFParameter {
public:
  // An integer (type 0) setting.
  CParameter(const char* name, int def, int min, int max, bool flag);
  // A float (type 1) setting.
  CParameter(const char* name, float def, float min, float max, bool flag);

  const char* getName() const override { return name_.get(); }
  int getType() const override { return type_; }
  float getDefault() const override { return default_; }
  float getMax() const override { return max_; }
  float getMin() const override { return min_; }
  int getIntDefault() const override { return intDefault_; }
  int getIntMax() const override { return intMax_; }
  int getIntMin() const override { return intMin_; }
  int getFlags() const override { return flags_; }
  void setName(const char* name) override { name_.set(name); }
  void setType(int type) override { type_ = type; }
  // The setters store what they get without comparing it to the other values, so keeping the
  // default between minimum and maximum is left to the caller.
  void setDefault(float value) override { default_ = value; }
  void setMax(float value) override { max_ = value; }
  void setMin(float value) override { min_ = value; }
  void setIntDefault(int value) override { intDefault_ = value; }
  void setIntMax(int value) override { intMax_ = value; }
  void setIntMin(int value) override { intMin_ = value; }
  void setFlags(int flags) override { flags_ = flags; }

private:
  TypeRepositoryText name_;
  int type_ = 0;
  float default_ = 0.0f;
  float max_ = 0.0f;
  float min_ = 0.0f;
  int intDefault_ = 0;
  int intMax_ = 0;
  int intMin_ = 0;
  int flags_ = 0;
};

class CMessage : public KVFMessage {
public:
  CMessage(int id, const char* name, const char* text);

  int getId() const override { return id_; }
  const char* getName() const override { return name_.get(); }
  const char* getText() const override { return text_.get(); }
  void setId(int id) override { id_ = id; }
  void setName(const char* name) override { name_.set(name); }
  void setText(const char* text) override { text_.set(text); }

private:
  TypeRepositoryText name_;
  TypeRepositoryText text_;
  // Has no initializer of its own; the only constructor sets it.
  int id_;
};

// One catalogue entry. It owns its texts and lists but only points to its category, and its
// destructor does not read that pointer. This lets the repository delete a leftover type after the
// categories are gone.
class CModuleType : public KVFModuleTypeUse {
public:
  CModuleType(const char* typeId, CCategory* category);
  ~CModuleType() override;
  CModuleType(const CModuleType&) = delete;
  CModuleType& operator=(const CModuleType&) = delete;

  // Fill side.
  void setCreator(t_module_creator creator) override { creator_ = creator; }
  void setTexts(const char* name, const char* littleHelp, const char* help) override;
  void setPanelLayout(const char* layout) override;
  void addInput(const char* name) override;
  void addOutput(const char* name) override;
  CParameter* addIntSetting(const char* name, int def, int min, int max, bool flag) override;
  CParameter* addFloatSetting(const char* name, float def, float min, float max,
                              bool flag) override;
  void addMessage(int id, const char* name, const char* text) override;
  void setFlag1() override { flag1_ = true; }
  void setFlag2() override { flag2_ = true; }
  void setFlag3() override { flag3_ = true; }
  void setFlag4() override { flag4_ = true; }
  void setFlag5() override { flag5_ = true; }
  void setFlag6() override { flag6_ = true; }
  void setFlag7() override { flag7_ = true; }
  void setFlag8() override { flag8_ = true; }
  void setFlag9() override { flag9_ = true; }
  void setFlag10() override { flag10_ = true; }

  // Use side.
  int getInputCount() const override { return static_cast<int>(inputNames_.size()); }
  int getOutputCount() const override { return static_cast<int>(outputNames_.size()); }
  int getSettingCount() const override { return static_cast<int>(settings_.size()); }
  int getMessageCount() const override { return static_cast<int>(messages_.size()); }
  bool getFlag1() const override { return flag1_; }
  bool getFlag2() const override { return flag2_; }
  bool getFlag3() const override { return flag3_; }
  bool getFlag4() const override { return flag4_; }
  bool getFlag5() const override { return flag5_; }
  bool getFlag6() const override { return flag6_; }
  bool getFlag7() const override { return flag7_; }
  bool getFlag8() const override { return flag8_; }
  bool getFlag9() const override { return flag9_; }
  bool getFlag10() const override { return flag10_; }
  const char* getTypeId() const override { return typeId_.get(); }
  const char* getName() const override { return name_.get(); }
  const char* getLittleHelp() const override { return littleHelp_.get(); }
  const char* getHelp() const override { return help_.get(); }
  const char* getPanelLayout() const override { return panelLayout_.get(); }
  const char* getInputName(unsigned i) const override;
  const char* getOutputName(unsigned i) const override;
  const KVFParameter* getSetting(unsigned i) const override;
  KVFParameter* getSettingMutable(unsigned i) override;
  const KVFMessage* getMessageById(int id) const override;
  const KVFMessage* getMessage(unsigned i) const override;
  KVFMessage* getMessageMutable(unsigned i) override;
  const KVFMessage* findMessage(int id) const override;
  const KVFCategoryUse* getCategory() const override;
  t_module* createInstance(const char* line) const override;
  t_module_creator getCreator() const override { return creator_; }
  void removeInput(unsigned i) override;
  void removeOutput(unsigned i) override;
  void removeSetting(unsigned i) override;
  void removeMessage(unsigned i) override;

private:
  // Set by the constructor and not changed afterwards. unregisterModuleType finds the map entry
  // through this text, so code that changed it would have to move the map entry too.
  TypeRepositoryText typeId_;
  TypeRepositoryText name_;
  TypeRepositoryText littleHelp_;
  TypeRepositoryText panelLayout_; // never set: the layout text is not kept
  TypeRepositoryText help_;
  // Names are held by value, as they are handed out only as character pointers, and those survive
  // a move of the text object.
  std::vector<TypeRepositoryText> inputNames_;
  std::vector<TypeRepositoryText> outputNames_;
  // Held through unique_ptr so that a message or setting already handed out stays at its address
  // when the vector grows. Removing the entry or deleting the type ends it.
  std::vector<std::unique_ptr<CMessage>> messages_;
  std::vector<std::unique_ptr<CParameter>> settings_; // creation-line order
  CCategory* category_;
  t_module_creator creator_ = nullptr;
  // The flags are independent of one another; each has its own initializer and is reached by name,
  // so their order here has no effect on the result.
  bool flag2_ = false;
  bool flag1_ = false;
  bool flag3_ = false;
  bool flag4_ = false;
  bool flag5_ = false;
  bool flag6_ = false;
  bool flag7_ = false;
  bool flag8_ = false;
  bool flag9_ = false;
  bool flag10_ = false;
};

// A node of the category tree. The raw pointers in its two lists are owning, which is why the
// destructor deletes through them and copying is ruled out: a copy would delete the same objects
// again.
class CCategory : public KVFCategoryUse {
public:
  CCategory(const char* name, CTypeRepository* repository, CCategory* parent);
  // Unregisters and deletes the category's types, then deletes its
  // sub-categories.
  ~CCategory() override;
  CCategory(const CCategory&) = delete;
  CCategory& operator=(const CCategory&) = delete;

  CModuleType* addModuleType(const char* typeId) override;
  CCategory* getOrAddSubCategory(const char* name) override;

  const char* getName() const override { return name_.get(); }
  int getModuleTypeCount() const override { return static_cast<int>(moduleTypes_.size()); }
  const KVFModuleTypeUse* getModuleTypeAt(unsigned i) const override;
  KVFModuleTypeUse* getModuleTypeAtMutable(unsigned i) override;
  void removeModuleType(const char* typeId) override;
  int getSubCategoryCount() const override { return static_cast<int>(subCategories_.size()); }
  const KVFCategoryUse* getSubCategoryAt(unsigned i) const override;
  KVFCategoryUse* getSubCategoryAtMutable(unsigned i) override;

private:
  TypeRepositoryText name_;
  // New types are registered here, and sub-categories get the same pointer, so types at every
  // depth land in one repository. With null, addModuleType adds nothing and the destructor skips
  // unregistering.
  CTypeRepository* repository_;
  CCategory* parent_;
  std::vector<CModuleType*> moduleTypes_;   // owned
  std::vector<CCategory*> subCategories_;   // owned
};

// The destructor of a category calls back into unregisterModuleType. The categories are therefore
// deleted in the body of the repository's destructor, while the map and the registration list
// still exist.
class CTypeRepository : public KVFTypeRepositoryUse {
public:
  CTypeRepository() = default;
  // Deletes the categories (and with them every type they own).
  ~CTypeRepository() override;
  CTypeRepository(const CTypeRepository&) = delete;
  CTypeRepository& operator=(const CTypeRepository&) = delete;

  int getVersion() override { return 1; }
  CCategory* getOrAddCategory(const char* name) override;

  // Counts the ids in the map, whereas getModuleTypeAt indexes the registration list. The two
  // agree as long as each id is registered once, which holds for types that come through
  // addModuleType.
  int getModuleTypeCount() const override { return static_cast<int>(typesById_.size()); }
  const KVFModuleTypeUse* getModuleType(const char* typeId) const override;
  KVFModuleTypeUse* getModuleTypeMutable(const char* typeId) override;
  const KVFModuleTypeUse* getModuleTypeAt(unsigned i) const override;
  KVFModuleTypeUse* getModuleTypeAtMutable(unsigned i) override;
  int getCategoryCount() const override { return static_cast<int>(categories_.size()); }
  const KVFCategoryUse* getCategory(const char* name) const override;
  KVFCategoryUse* getCategoryMutable(const char* name) override;
  const KVFCategoryUse* getCategoryAt(unsigned i) const override;
  KVFCategoryUse* getCategoryAtMutable(unsigned i) override;

  // Enters the type in the id map (replacing an entry of the same id) and
  // appends it to the registration order; null does nothing.
  void registerModuleType(CModuleType* type);
  // Erases the type's map entry and its first place in the registration
  // order; null does nothing.
  void unregisterModuleType(CModuleType* type);
  // The top-level category of exactly that name, or null.
  CCategory* findCategory(const char* name) const;

private:
  // Shared by the const and the Mutable lookup, which differ only in the constness their return
  // types add.
  CModuleType* findType(const char* typeId) const;

  std::vector<CCategory*> categories_;   // owned
  std::vector<CModuleType*> moduleTypes_; // registration order; not owned
  // Holds at most one type for each id and serves lookup by id, while moduleTypes_ serves lookup
  // by position.
  std::map<std::string, CModuleType*, std::less<>> typesById_;
};

// Fills the repository with every module type of the engine: the catalogue's
// categories, then the extra module types. The framework only declares it and
// the catalogue defines it, so that the shell can fill a repository without
// knowing any module type (the folder libraries are linked as one group).
void fillWithEveryModuleType(CTypeRepository* repository);
