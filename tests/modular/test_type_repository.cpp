/*
 * Pins down two things about the module type repository: where its virtual functions sit in their
 * tables, and how categories, types, settings and messages behave once registered. The slot part
 * decodes member function pointers and is built only where the preprocessor condition finds a
 * matching compiler and processor. Each behaviour test makes its own CTypeRepository, fills it
 * through the Fill interfaces and reads it back through the Use ones, which are two views of the
 * same objects. Categories list types, but ids are unique across the whole repository, and the
 * repository releases the types when it is deleted.
 */
#include "modular/type_repository.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modular/module.h"

namespace {

// ---------------------------------------------------------------------------
// Virtual slot order. Registration code is compiled against the order of the
// interfaces, so every operation must sit in its slot (0 and 1 are the two
// destructor entries). Under the Itanium C++ ABI a pointer to a virtual
// member function holds 1 + the byte offset of its entry in the table.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
#define KVF_ITANIUM_PMF 1

// Copies the raw bytes of a member function pointer into a two-word struct and reads the table
// offset from them. No object is needed and nothing is called. The result is the slot number, or
// -1 for a function that is not virtual, which can match no expected slot.
template <typename C, typename F>
long slot_of(F C::*pmf) {
  // Mirrors the ABI's layout of a member function pointer: a code address or table offset first,
  // then the adjustment to apply to the object pointer.
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  // The copy below reads exactly this many bytes, so a compiler with another layout has to stop
  // the build here rather than yield meaningless slot numbers.
  static_assert(sizeof(pmf) == sizeof(Rep), "unexpected member pointer size");
  // memcpy is the defined way to look at the bytes; reading them through a cast pointer would
  // break the aliasing rules.
  std::memcpy(&rep, &pmf, sizeof rep);
#if defined(__aarch64__)
  // On 64-bit ARM the virtual mark sits in the low bit of the adjustment instead, and the first
  // word holds the plain byte offset.
  if ((rep.adj & 1) == 0)
    return -1;
#else
  // Elsewhere the mark is the low bit of the first word, so an even value is an ordinary function
  // address.
  if ((rep.ptr & 1) == 0)
    return -1; // not virtual
#endif
  // Clears the mark and turns bytes into entries. With 8-byte pointers, slot 3 is stored as 1 + 24
  // = 25; masking gives 24, and 24 / 8 = 3. On ARM the stored offset is already 24, and the mask
  // leaves it alone.
  return static_cast<long>((rep.ptr & ~uintptr_t(1)) / sizeof(void*));
}

// The member name is printed on failure, since the numbers alone would not say which operation
// moved. The name must not be overloaded, or the pointer type could not be deduced.
#define SLOT(member, n) EXPECT_EQ(slot_of(&member), n) << #member

// A new operation may go only after the last slot of a table that nothing extends; put anywhere
// else, it shifts the ones behind it and already compiled callers would reach the wrong function.
TEST(TypeRepositorySlots, RepositoryAndCategoryInterfaces) {
  SLOT(KVFTypeRepositoryFill::getVersion, 2);
  SLOT(KVFTypeRepositoryFill::getOrAddCategory, 3);
  // The reading operations go on at 4, right after the last registering one at 3. Both interfaces
  // thus share one run of slots, and adding an operation to the Fill interface would move every
  // Use slot.
  SLOT(KVFTypeRepositoryUse::getModuleTypeCount, 4);
  SLOT(KVFTypeRepositoryUse::getModuleType, 5);
  SLOT(KVFTypeRepositoryUse::getModuleTypeMutable, 6);
  SLOT(KVFTypeRepositoryUse::getModuleTypeAt, 7);
  SLOT(KVFTypeRepositoryUse::getModuleTypeAtMutable, 8);
  SLOT(KVFTypeRepositoryUse::getCategoryCount, 9);
  SLOT(KVFTypeRepositoryUse::getCategory, 10);
  SLOT(KVFTypeRepositoryUse::getCategoryMutable, 11);
  SLOT(KVFTypeRepositoryUse::getCategoryAt, 12);
  SLOT(KVFTypeRepositoryUse::getCategoryAtMutable, 13);

  // Categories follow the same scheme: registering operations in 2 and 3, reading ones from 4 on.
  SLOT(KVFCategoryFill::addModuleType, 2);
  SLOT(KVFCategoryFill::getOrAddSubCategory, 3);
  SLOT(KVFCategoryUse::getName, 4);
  SLOT(KVFCategoryUse::getModuleTypeCount, 5);
  SLOT(KVFCategoryUse::getModuleTypeAt, 6);
  SLOT(KVFCategoryUse::getModuleTypeAtMutable, 7);
  SLOT(KVFCategoryUse::removeModuleType, 8);
  SLOT(KVFCategoryUse::getSubCategoryCount, 9);
  SLOT(KVFCategoryUse::getSubCategoryAt, 10);
  SLOT(KVFCategoryUse::getSubCategoryAtMutable, 11);

  // The implementations' covariant overrides take no slot of their own.
  SLOT(CTypeRepository::getOrAddCategory, 3);
  // Under this ABI an override whose return type needs a pointer adjustment gets an extra entry.
  // Keeping the interface's number therefore also shows that the returned pointer converts to the
  // interface type without an offset.
  SLOT(CCategory::addModuleType, 2);
  SLOT(CCategory::getOrAddSubCategory, 3);
}

// The longest table: 2 to 19 register, 20 to 53 read, create and remove.
TEST(TypeRepositorySlots, ModuleTypeInterfaces) {
  SLOT(KVFModuleTypeFill::setCreator, 2);
  SLOT(KVFModuleTypeFill::setTexts, 3);
  SLOT(KVFModuleTypeFill::setPanelLayout, 4);
  SLOT(KVFModuleTypeFill::addInput, 5);
  SLOT(KVFModuleTypeFill::addOutput, 6);
  SLOT(KVFModuleTypeFill::addIntSetting, 7);
  SLOT(KVFModuleTypeFill::addFloatSetting, 8);
  SLOT(KVFModuleTypeFill::addMessage, 9);
  SLOT(KVFModuleTypeFill::setFlag1, 10);
  SLOT(KVFModuleTypeFill::setFlag2, 11);
  SLOT(KVFModuleTypeFill::setFlag3, 12);
  SLOT(KVFModuleTypeFill::setFlag4, 13);
  SLOT(KVFModuleTypeFill::setFlag5, 14);
  SLOT(KVFModuleTypeFill::setFlag6, 15);
  SLOT(KVFModuleTypeFill::setFlag7, 16);
  SLOT(KVFModuleTypeFill::setFlag8, 17);
  SLOT(KVFModuleTypeFill::setFlag9, 18);
  SLOT(KVFModuleTypeFill::setFlag10, 19);

  SLOT(KVFModuleTypeUse::getInputCount, 20);
  SLOT(KVFModuleTypeUse::getOutputCount, 21);
  SLOT(KVFModuleTypeUse::getSettingCount, 22);
  SLOT(KVFModuleTypeUse::getMessageCount, 23);
  // Each flag getter sits 14 slots behind its setter: setFlag1 is 10 and getFlag1 is 24, setFlag10
  // is 19 and getFlag10 is 33.
  SLOT(KVFModuleTypeUse::getFlag1, 24);
  SLOT(KVFModuleTypeUse::getFlag2, 25);
  SLOT(KVFModuleTypeUse::getFlag3, 26);
  SLOT(KVFModuleTypeUse::getFlag4, 27);
  SLOT(KVFModuleTypeUse::getFlag5, 28);
  SLOT(KVFModuleTypeUse::getFlag6, 29);
  SLOT(KVFModuleTypeUse::getFlag7, 30);
  SLOT(KVFModuleTypeUse::getFlag8, 31);
  SLOT(KVFModuleTypeUse::getFlag9, 32);
  SLOT(KVFModuleTypeUse::getFlag10, 33);
  SLOT(KVFModuleTypeUse::getTypeId, 34);
  SLOT(KVFModuleTypeUse::getName, 35);
  SLOT(KVFModuleTypeUse::getLittleHelp, 36);
  SLOT(KVFModuleTypeUse::getHelp, 37);
  SLOT(KVFModuleTypeUse::getPanelLayout, 38);
  SLOT(KVFModuleTypeUse::getInputName, 39);
  SLOT(KVFModuleTypeUse::getOutputName, 40);
  SLOT(KVFModuleTypeUse::getSetting, 41);
  SLOT(KVFModuleTypeUse::getSettingMutable, 42);
  SLOT(KVFModuleTypeUse::getMessageById, 43);
  SLOT(KVFModuleTypeUse::getMessage, 44);
  SLOT(KVFModuleTypeUse::getMessageMutable, 45);
  SLOT(KVFModuleTypeUse::findMessage, 46);
  SLOT(KVFModuleTypeUse::getCategory, 47);
  SLOT(KVFModuleTypeUse::createInstance, 48);
  SLOT(KVFModuleTypeUse::getCreator, 49);
  SLOT(KVFModuleTypeUse::removeInput, 50);
  SLOT(KVFModuleTypeUse::removeOutput, 51);
  SLOT(KVFModuleTypeUse::removeSetting, 52);
  SLOT(KVFModuleTypeUse::removeMessage, 53);

  // These two overrides must keep the interface's slots as well, for the same reason as the
  // overrides of the category and repository classes.
  SLOT(CModuleType::addIntSetting, 7);
  SLOT(CModuleType::addFloatSetting, 8);
}

// Settings and messages have one interface each, getters first and setters in the same order after
// them. For settings the distance is 9 (getName 2, setName 11), for messages 3 (getId 2, setId 5).
TEST(TypeRepositorySlots, SettingAndMessageInterfaces) {
  SLOT(KVFParameter::getName, 2);
  SLOT(KVFParameter::getType, 3);
  SLOT(KVFParameter::getDefault, 4);
  SLOT(KVFParameter::getMax, 5);
  SLOT(KVFParameter::getMin, 6);
  SLOT(KVFParameter::getIntDefault, 7);
  SLOT(KVFParameter::getIntMax, 8);
  SLOT(KVFParameter::getIntMin, 9);
  SLOT(KVFParameter::getFlags, 10);
  SLOT(KVFParameter::setName, 11);
  SLOT(KVFParameter::setType, 12);
  SLOT(KVFParameter::setDefault, 13);
  SLOT(KVFParameter::setMax, 14);
  SLOT(KVFParameter::setMin, 15);
  SLOT(KVFParameter::setIntDefault, 16);
  SLOT(KVFParameter::setIntMax, 17);
  SLOT(KVFParameter::setIntMin, 18);
  SLOT(KVFParameter::setFlags, 19);

  SLOT(KVFMessage::getId, 2);
  SLOT(KVFMessage::getName, 3);
  SLOT(KVFMessage::getText, 4);
  SLOT(KVFMessage::setId, 5);
  SLOT(KVFMessage::setName, 6);
  SLOT(KVFMessage::setText, 7);
}
#endif

// ---------------------------------------------------------------------------

t_module g_made_module;
// Holds the line of the latest recording_creator call, so that a test can compare it after
// createInstance has returned.
std::string g_last_line;

// Stands in for a real module factory. It hands out the address of a global, so the caller must
// not free the result, and it needs a non-null line because a std::string is assigned from it.
t_module* recording_creator(const char* line) {
  g_last_line = line;
  return &g_made_module;
}

// Serves both as a creator that reports failure and as an earlier creator that a later setCreator
// call has to displace.
t_module* failing_creator(const char*) { return nullptr; }

// In an empty repository index 0 is already past the end, so indexed reads return null just as
// lookups by name do.
TEST(TypeRepository, NewRepositoryIsEmptyAndVersionOne) {
  CTypeRepository repo;
  EXPECT_EQ(repo.getVersion(), 1);
  EXPECT_EQ(repo.getModuleTypeCount(), 0);
  EXPECT_EQ(repo.getCategoryCount(), 0);
  EXPECT_EQ(repo.getModuleTypeAt(0), nullptr);
  EXPECT_EQ(repo.getCategoryAt(0), nullptr);
  EXPECT_EQ(repo.getModuleType("mover"), nullptr);
  EXPECT_EQ(repo.getCategory("Default"), nullptr);
}

TEST(TypeRepository, DuplicateIdIsRefusedInEveryCategory) {
  CTypeRepository repo;
  // Goes through the interface reference, as registration code does, so the calls use the virtual
  // table and not the implementation type.
  KVFTypeRepositoryFill& fill = repo;
  KVFCategoryFill* first = fill.getOrAddCategory("Default");
  KVFCategoryFill* second = fill.getOrAddCategory("Generators");
  KVFCategoryFill* sub = second->getOrAddSubCategory("Inputs");

  KVFModuleTypeFill* mover = first->addModuleType("mover");
  ASSERT_NE(mover, nullptr);
  mover->setTexts("Mover", "Mover", "{\\rtf1 moves}");

  // The id is refused in another category, in a sub-category and in the category that already has
  // it: uniqueness belongs to the repository, not to a single list.
  EXPECT_EQ(second->addModuleType("mover"), nullptr);
  EXPECT_EQ(sub->addModuleType("mover"), nullptr);
  EXPECT_EQ(first->addModuleType("mover"), nullptr);

  // A refused registration must leave no trace: the total stays 1 and the other category's list
  // stays empty.
  EXPECT_EQ(repo.getModuleTypeCount(), 1);
  EXPECT_EQ(repo.getCategory("Generators")->getModuleTypeCount(), 0);
  EXPECT_EQ(repo.getCategory("Default")->getModuleTypeCount(), 1);
  const KVFModuleTypeUse* found = repo.getModuleType("mover");
  // The const and the mutable lookup lead to the same object, so a change made through one is seen
  // through the other.
  EXPECT_EQ(found, repo.getModuleTypeMutable("mover"));
  EXPECT_STREQ(found->getName(), "Mover"); // the first registration stays
  EXPECT_EQ(found->getCategory(), repo.getCategory("Default"));

  // A type first registered in a sub-category blocks top-level categories too.
  ASSERT_NE(sub->addModuleType("audio_in"), nullptr);
  // The search for a taken id must therefore cover every registered type, not just the types that
  // top-level categories list.
  EXPECT_EQ(first->addModuleType("audio_in"), nullptr);
  EXPECT_EQ(repo.getModuleTypeCount(), 2);
}

// Lookups compare the whole string, case included: a prefix such as "move" or a trailing blank
// finds nothing.
TEST(TypeRepository, IdsAndNamesMatchExactly) {
  CTypeRepository repo;
  KVFCategoryFill* cat = repo.getOrAddCategory("Default");
  cat->addModuleType("mover");
  EXPECT_EQ(repo.getModuleType("Mover"), nullptr);
  EXPECT_EQ(repo.getModuleType("move"), nullptr);
  EXPECT_EQ(repo.getModuleType("mover "), nullptr);
  EXPECT_NE(repo.getModuleType("mover"), nullptr);
  EXPECT_EQ(repo.getCategory("default"), nullptr);
  EXPECT_EQ(repo.getCategory("Default "), nullptr);
  // A different case is a different category.
  EXPECT_NE(repo.getOrAddCategory("default"), cat);
  EXPECT_EQ(repo.getCategoryCount(), 2);
}

// Category names need to be unique only among siblings, so "MIDI" may exist under "In/Out" and at
// the top level as two separate objects.
TEST(TypeRepository, SubCategoryMidiIsNotTheTopLevelMidi) {
  CTypeRepository repo;
  KVFCategoryFill* inOut = repo.getOrAddCategory("In/Out");
  const char* subs[] = {"MIDI", "Inputs", "Outputs", "Sync", "Inlets", "Outlets"};
  std::vector<KVFCategoryFill*> made;
  for (const char* name : subs)
    made.push_back(inOut->getOrAddSubCategory(name));
  // Six sub-categories were made, yet the count covers only the top level, where "In/Out" stands
  // alone.
  EXPECT_EQ(repo.getCategoryCount(), 1);
  EXPECT_EQ(repo.getCategory("MIDI"), nullptr); // sub-categories are not searched
  EXPECT_EQ(repo.getCategory("Inputs"), nullptr);

  KVFCategoryFill* midi = repo.getOrAddCategory("MIDI");
  EXPECT_NE(midi, made[0]);
  EXPECT_EQ(repo.getCategoryCount(), 2);
  EXPECT_EQ(repo.getCategory("MIDI"), midi);
  EXPECT_EQ(repo.getCategoryMutable("MIDI"), midi);
  // Asking again for a known name returns the existing category instead of adding a second one;
  // the index check that follows finds it at 1, behind "In/Out".
  EXPECT_EQ(repo.getOrAddCategory("MIDI"), midi);
  EXPECT_EQ(repo.getCategoryAt(1), midi);

  // Sub-categories keep their order and are found again by name.
  const KVFCategoryUse* io = repo.getCategory("In/Out");
  ASSERT_EQ(io->getSubCategoryCount(), 6);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_STREQ(io->getSubCategoryAt(i)->getName(), subs[i]);
    EXPECT_EQ(io->getSubCategoryAt(i), made[i]);
  }
  // The same get-or-add rule holds one level down: the fourth name gives back the fourth object
  // and the count stays at 6.
  EXPECT_EQ(inOut->getOrAddSubCategory("Sync"), made[3]);
  EXPECT_EQ(io->getSubCategoryCount(), 6);
  EXPECT_EQ(io->getSubCategoryAt(6), nullptr);
  EXPECT_EQ(repo.getCategoryMutable("In/Out")->getSubCategoryAtMutable(6), nullptr);

  // Types in the two MIDI categories are kept apart.
  made[0]->addModuleType("midi_in");
  midi->addModuleType("midi_input");
  EXPECT_EQ(repo.getCategory("MIDI")->getModuleTypeCount(), 1);
  EXPECT_STREQ(repo.getCategory("MIDI")->getModuleTypeAt(0)->getTypeId(), "midi_input");
  EXPECT_STREQ(io->getSubCategoryAt(0)->getModuleTypeAt(0)->getTypeId(), "midi_in");
  // A type reports the category that directly holds it, here the sub-category and not its parent
  // "In/Out".
  EXPECT_EQ(repo.getModuleType("midi_in")->getCategory(), io->getSubCategoryAt(0));
}

// Callers may loop until they get null, so each indexed read has to answer null at index == count
// instead of reaching beyond the array. The const and the mutable variants are both held to this.
TEST(TypeRepository, IndexedReadsPastTheEndAreNull) {
  CTypeRepository repo;
  KVFCategoryFill* a = repo.getOrAddCategory("A");
  KVFCategoryFill* b = repo.getOrAddCategory("B");
  KVFModuleTypeFill* t = a->addModuleType("one");
  b->getOrAddSubCategory("Sub")->addModuleType("two");
  b->addModuleType("three");
  t->addInput("in");
  t->addOutput("out");
  t->addIntSetting("Sampling Rate", 44100, 4000, 44100, false);
  t->addMessage(1, "on", "");

  const unsigned types = static_cast<unsigned>(repo.getModuleTypeCount());
  const unsigned cats = static_cast<unsigned>(repo.getCategoryCount());
  // The total spans all levels: one type in the first category, one in the second and one in the
  // second's sub-category.
  EXPECT_EQ(types, 3u);
  EXPECT_EQ(cats, 2u);
  EXPECT_NE(repo.getModuleTypeAt(types - 1), nullptr);
  EXPECT_EQ(repo.getModuleTypeAt(types), nullptr);
  EXPECT_EQ(repo.getModuleTypeAtMutable(types), nullptr);
  EXPECT_EQ(repo.getCategoryAt(cats), nullptr);
  EXPECT_EQ(repo.getCategoryAtMutable(cats), nullptr);
  // The largest unsigned value would become -1 if it were turned into an int, and would then slip
  // past a check that tests only the upper bound.
  EXPECT_EQ(repo.getModuleTypeAt(~0u), nullptr); // indices are unsigned

  const KVFCategoryUse* ca = repo.getCategory("A");
  EXPECT_EQ(ca->getModuleTypeAt(1), nullptr);
  EXPECT_EQ(repo.getCategoryMutable("A")->getModuleTypeAtMutable(1), nullptr);
  EXPECT_EQ(ca->getSubCategoryAt(0), nullptr);

  const KVFModuleTypeUse* one = repo.getModuleType("one");
  EXPECT_STREQ(one->getInputName(0), "in");
  EXPECT_EQ(one->getInputName(1), nullptr);
  EXPECT_STREQ(one->getOutputName(0), "out");
  EXPECT_EQ(one->getOutputName(1), nullptr);
  EXPECT_NE(one->getSetting(0), nullptr);
  EXPECT_EQ(one->getSetting(1), nullptr);
  EXPECT_EQ(repo.getModuleTypeMutable("one")->getSettingMutable(1), nullptr);
  EXPECT_NE(one->getMessage(0), nullptr);
  EXPECT_EQ(one->getMessage(1), nullptr);
  EXPECT_EQ(repo.getModuleTypeMutable("one")->getMessageMutable(1), nullptr);
}

// The repository's index order is the order of the addModuleType calls, whatever category each one
// went to. A category's own list holds just its direct types, in the same relative order.
TEST(TypeRepository, RegistrationOrderSpansCategoriesAndSubCategories) {
  CTypeRepository repo;
  KVFCategoryFill* a = repo.getOrAddCategory("A");
  KVFCategoryFill* b = repo.getOrAddCategory("B");
  KVFCategoryFill* bs = b->getOrAddSubCategory("S");
  // Ids in an order that differs from byte order.
  b->addModuleType("zeta");
  a->addModuleType("alpha");
  bs->addModuleType("mid");
  a->addModuleType("Beta");
  // Sorting by bytes would give Beta, alpha, mid, zeta, so a sorted container behind the index
  // would show up here.
  const char* expected[] = {"zeta", "alpha", "mid", "Beta"};
  ASSERT_EQ(repo.getModuleTypeCount(), 4);
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_STREQ(repo.getModuleTypeAt(i)->getTypeId(), expected[i]);
  EXPECT_EQ(repo.getCategory("A")->getModuleTypeCount(), 2);
  EXPECT_STREQ(repo.getCategory("A")->getModuleTypeAt(1)->getTypeId(), "Beta");
  EXPECT_EQ(repo.getCategory("B")->getModuleTypeCount(), 1); // "mid" is in the sub-category
}

// Covers the three outcomes of createInstance: no creator set, a creator that returns a module,
// and one that returns null.
TEST(TypeRepository, CreatorIsCalledWithTheLine) {
  CTypeRepository repo;
  KVFCategoryFill* cat = repo.getOrAddCategory("Default");
  KVFModuleTypeFill* none = cat->addModuleType("none");
  KVFModuleTypeFill* made = cat->addModuleType("made");
  KVFModuleTypeFill* fails = cat->addModuleType("fails");
  made->setCreator(failing_creator);
  made->setCreator(recording_creator); // replaces the earlier one
  fails->setCreator(failing_creator);
  (void)none;

  EXPECT_EQ(repo.getModuleType("none")->getCreator(), nullptr);
  // With no creator set, the answer is null and no call through a null function pointer takes
  // place.
  EXPECT_EQ(repo.getModuleType("none")->createInstance("44100 1024 x"), nullptr);

  const KVFModuleTypeUse* m = repo.getModuleType("made");
  EXPECT_EQ(m->getCreator(), &recording_creator);
  EXPECT_EQ(m->createInstance("44100 1024 0.5 mover1"), &g_made_module);
  // The line arrives whole, with its leading numbers and the name at the end; the repository takes
  // nothing off it.
  EXPECT_EQ(g_last_line, "44100 1024 0.5 mover1");

  EXPECT_EQ(repo.getModuleType("fails")->createInstance("garbage"), nullptr);
}

TEST(TypeRepository, TextsAreCopiedAndPanelLayoutIsNotKept) {
  CTypeRepository repo;
  KVFModuleTypeFill* fill = repo.getOrAddCategory("Default")->addModuleType("mover");
  // Both pointers view one type object, so everything set through the first can be read through
  // the second at once.
  const KVFModuleTypeUse* use = repo.getModuleType("mover");
  EXPECT_STREQ(use->getTypeId(), "mover");
  // Texts that were never set read as null, not as empty strings, so callers have to check before
  // they print them.
  EXPECT_EQ(use->getName(), nullptr);
  EXPECT_EQ(use->getLittleHelp(), nullptr);
  EXPECT_EQ(use->getHelp(), nullptr);

  char name[16] = "Mover";
  char little[16] = "Little";
  char help[32] = "{\\rtf1 Help}";
  fill->setTexts(name, little, help);
  std::strcpy(name, "XXXX"); // registrars reuse their buffers right away
  std::strcpy(little, "YYYY");
  std::strcpy(help, "ZZZZ");
  EXPECT_STREQ(use->getName(), "Mover");
  EXPECT_STREQ(use->getLittleHelp(), "Little");
  EXPECT_STREQ(use->getHelp(), "{\\rtf1 Help}");
  // Equal text at a different address proves that a copy was made.
  EXPECT_NE(use->getName(), name);

  // Passing a stored text back keeps that very copy; others are replaced.
  const char* storedName = use->getName();
  // These pointers lead into the type's own storage. A setter that freed the old text before
  // comparing would go on to copy from released memory when handed one of them.
  const char* storedHelp = use->getHelp();
  fill->setTexts(storedName, "Short", storedHelp);
  EXPECT_EQ(use->getName(), storedName);
  EXPECT_EQ(use->getHelp(), storedHelp);
  EXPECT_STREQ(use->getLittleHelp(), "Short");

  fill->setPanelLayout("panel { knob 1 }");
  // The layout text is accepted but dropped, so the getter still returns null after the call.
  EXPECT_EQ(use->getPanelLayout(), nullptr);

  // Port names are copies too.
  char port[8] = "In";
  fill->addInput(port);
  std::strcpy(port, "Out");
  fill->addOutput(port);
  EXPECT_STREQ(use->getInputName(0), "In");
  EXPECT_STREQ(use->getOutputName(0), "Out");
}

// Maps a number from 1 to 10 to its setter, so that a test can loop over the flags. Other numbers
// do nothing.
void set_flag(KVFModuleTypeFill* t, int flag) {
  switch (flag) {
  case 1: t->setFlag1(); break;
  case 2: t->setFlag2(); break;
  case 3: t->setFlag3(); break;
  case 4: t->setFlag4(); break;
  case 5: t->setFlag5(); break;
  case 6: t->setFlag6(); break;
  case 7: t->setFlag7(); break;
  case 8: t->setFlag8(); break;
  case 9: t->setFlag9(); break;
  case 10: t->setFlag10(); break;
  }
}

// Collects the ten getters in number order; flag n is at index n - 1.
std::vector<bool> flags_of(const KVFModuleTypeUse* t) {
  return {t->getFlag1(), t->getFlag2(), t->getFlag3(), t->getFlag4(), t->getFlag5(),
          t->getFlag6(), t->getFlag7(), t->getFlag8(), t->getFlag9(), t->getFlag10()};
}

TEST(TypeRepository, FlagsStartFalseAndAreSetOneByOne) {
  CTypeRepository repo;
  KVFModuleTypeFill* fill = repo.getOrAddCategory("Default")->addModuleType("t");
  const KVFModuleTypeUse* use = repo.getModuleType("t");
  std::vector<bool> expected(10, false);
  EXPECT_EQ(flags_of(use), expected);
  // Out of number order, to tell the flags apart.
  for (int flag : {2, 1, 10, 5, 3, 9, 4, 8, 6, 7}) {
    set_flag(fill, flag);
    expected[flag - 1] = true;
    // Comparing the whole set after each step catches a setter that touches the wrong flag or a
    // second one. After 2, 1 and 10, for example, exactly the indices 0, 1 and 9 must be true.
    EXPECT_EQ(flags_of(use), expected) << "after setFlag" << flag;
  }
  set_flag(fill, 4); // setting again keeps it set
  EXPECT_TRUE(use->getFlag4());
}

TEST(TypeRepository, SettingsKeepTheirOrderAndTheirKind) {
  CTypeRepository repo;
  KVFModuleTypeFill* fill = repo.getOrAddCategory("Default")->addModuleType("osc");
  // Arguments come as default, minimum, maximum.
  KVFParameter* rate = fill->addIntSetting("Sampling Rate", 44100, 4000, 44100, false);
  KVFParameter* size = fill->addIntSetting("Buffer Size", 1024, 256, 4096, false);
  KVFParameter* wheel = fill->addFloatSetting("Pitch Wheel Range", 1.0f, -2.0f, 2.5f, true);
  const KVFModuleTypeUse* use = repo.getModuleType("osc");
  ASSERT_EQ(use->getSettingCount(), 3);
  // The returned pointers stay valid while further settings are added: the first one is still the
  // object at index 0 after two more calls.
  EXPECT_EQ(use->getSetting(0), rate);
  EXPECT_EQ(use->getSetting(1), size);
  EXPECT_EQ(use->getSetting(2), wheel);

  // Rows list default, maximum, minimum, in the getters' order, while the add calls take the
  // minimum before the maximum. "Buffer Size" is added as 1024, 256, 4096 and so appears as 1024,
  // 4096, 256. Type is 0 for an int setting and 1 for a float one, the fields of the other kind
  // stay 0, and the last bool argument ends up in the flags.
  struct Row {
    const KVFParameter* p;
    const char* name;
    int type;
    float def, max, min;
    int idef, imax, imin, flags;
  } rows[] = {
      {rate, "Sampling Rate", 0, 0, 0, 0, 44100, 44100, 4000, 0},
      {size, "Buffer Size", 0, 0, 0, 0, 1024, 4096, 256, 0},
      {wheel, "Pitch Wheel Range", 1, 1.0f, 2.5f, -2.0f, 0, 0, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(r.p->getName(), r.name);
    EXPECT_EQ(r.p->getType(), r.type);
    EXPECT_EQ(r.p->getDefault(), r.def);
    EXPECT_EQ(r.p->getMax(), r.max);
    EXPECT_EQ(r.p->getMin(), r.min);
    EXPECT_EQ(r.p->getIntDefault(), r.idef);
    EXPECT_EQ(r.p->getIntMax(), r.imax);
    EXPECT_EQ(r.p->getIntMin(), r.imin);
    EXPECT_EQ(r.p->getFlags(), r.flags);
  }

  // Setters store what they are given, unchecked.
  KVFParameter* s = repo.getModuleTypeMutable("osc")->getSettingMutable(1);
  // Changing the type converts nothing and clears nothing. The values that follow put the maximum
  // below the minimum on purpose (-3 against 7, -10 against 10), and each is read back unchanged.
  s->setType(1);
  s->setDefault(9.5f);
  s->setMax(-3.0f);
  s->setMin(7.0f);
  s->setIntDefault(-1);
  s->setIntMax(-10);
  s->setIntMin(10);
  s->setFlags(0x55);
  const char* oldName = s->getName();
  s->setName(oldName); // the same pointer keeps the copy
  EXPECT_EQ(s->getName(), oldName);
  s->setName("Block");
  EXPECT_STREQ(s->getName(), "Block");
  EXPECT_EQ(s->getType(), 1);
  EXPECT_EQ(s->getDefault(), 9.5f);
  EXPECT_EQ(s->getMax(), -3.0f);
  EXPECT_EQ(s->getMin(), 7.0f);
  EXPECT_EQ(s->getIntDefault(), -1);
  EXPECT_EQ(s->getIntMax(), -10);
  EXPECT_EQ(s->getIntMin(), 10);
  EXPECT_EQ(s->getFlags(), 0x55);
}

// Message ids need not be unique and may be negative. Lookup by id scans in the order of adding
// and stops at the first match, while access by index reaches all of them.
TEST(TypeRepository, MessagesByIdFindTheFirstOfEqualIds) {
  CTypeRepository repo;
  KVFModuleTypeFill* fill = repo.getOrAddCategory("Default")->addModuleType("mover");
  fill->addMessage(5, "speed", "How fast");
  fill->addMessage(1, "on", "Make the mover moving...");
  fill->addMessage(5, "speed2", "Second with the same id");
  fill->addMessage(-3, "neg", "");
  const KVFModuleTypeUse* use = repo.getModuleType("mover");
  ASSERT_EQ(use->getMessageCount(), 4);
  EXPECT_EQ(use->getMessageById(5), use->getMessage(0));
  EXPECT_EQ(use->findMessage(5), use->getMessage(0));
  EXPECT_EQ(use->getMessageById(1), use->getMessage(1));
  EXPECT_EQ(use->findMessage(-3), use->getMessage(3));
  EXPECT_EQ(use->getMessageById(2), nullptr);
  EXPECT_EQ(use->findMessage(2), nullptr);
  EXPECT_STREQ(use->getMessage(1)->getName(), "on");
  EXPECT_STREQ(use->getMessage(1)->getText(), "Make the mover moving...");

  KVFMessage* m = repo.getModuleTypeMutable("mover")->getMessageMutable(2);
  // Until now this message could be reached only by index, because id 5 stops at index 0. The new
  // id makes it findable at once, which shows that lookup reads the ids as they are now.
  m->setId(7);
  const char* oldText = m->getText();
  m->setText(oldText);
  EXPECT_EQ(m->getText(), oldText);
  m->setName("fast");
  m->setText("Faster");
  EXPECT_EQ(use->findMessage(7), m);
  EXPECT_STREQ(m->getName(), "fast");
  EXPECT_STREQ(m->getText(), "Faster");
}

// Removal works by position for settings, inputs, outputs and messages. Later entries close the
// gap, so an index noted earlier may name another entry afterwards.
TEST(TypeRepository, RemovalsMoveLaterEntriesDown) {
  CTypeRepository repo;
  KVFModuleTypeFill* fill = repo.getOrAddCategory("Default")->addModuleType("mix");
  KVFModuleTypeUse* use = repo.getModuleTypeMutable("mix");
  fill->addIntSetting("a", 1, 0, 2, false);
  KVFParameter* b = fill->addIntSetting("b", 2, 0, 2, false);
  KVFParameter* c = fill->addFloatSetting("c", 3, 0, 4, true);

  use->removeSetting(3); // past the end: nothing
  EXPECT_EQ(use->getSettingCount(), 3);
  use->removeSetting(0);
  ASSERT_EQ(use->getSettingCount(), 2);
  // The same objects have moved down one place: pointers to the remaining settings stay good, only
  // their indices change.
  EXPECT_EQ(use->getSetting(0), b);
  EXPECT_EQ(use->getSetting(1), c);
  EXPECT_EQ(use->getSetting(2), nullptr);
  // Removes from the back so that index 0 still names the other setting.
  use->removeSetting(1);
  use->removeSetting(0);
  EXPECT_EQ(use->getSettingCount(), 0);
  EXPECT_EQ(use->getSetting(0), nullptr);
  // Removing from an empty list must do nothing; a count lowered without a check would go to -1.
  use->removeSetting(0);
  EXPECT_EQ(use->getSettingCount(), 0);
  fill->addIntSetting("again", 0, 0, 1, false); // an emptied array grows again
  EXPECT_STREQ(use->getSetting(0)->getName(), "again");

  for (const char* n : {"L", "R", "Gate"})
    fill->addInput(n);
  use->removeInput(1);
  ASSERT_EQ(use->getInputCount(), 2);
  EXPECT_STREQ(use->getInputName(0), "L");
  EXPECT_STREQ(use->getInputName(1), "Gate");
  use->removeInput(2);
  EXPECT_EQ(use->getInputCount(), 2);

  fill->addOutput("Out");
  // Index 1 equals the count here, the first position past the end, and nothing is removed.
  use->removeOutput(1);
  EXPECT_EQ(use->getOutputCount(), 1);
  use->removeOutput(0);
  EXPECT_EQ(use->getOutputCount(), 0);
  EXPECT_EQ(use->getOutputName(0), nullptr);

  fill->addMessage(1, "a", "");
  fill->addMessage(2, "b", "");
  fill->addMessage(3, "c", "");
  // The argument is a position and not a message id: position 1 holds id 2, so ids 1 and 3 remain.
  use->removeMessage(1);
  ASSERT_EQ(use->getMessageCount(), 2);
  EXPECT_EQ(use->getMessage(0)->getId(), 1);
  EXPECT_EQ(use->getMessage(1)->getId(), 3);
  EXPECT_EQ(use->getMessageById(2), nullptr);
  use->removeMessage(5);
  EXPECT_EQ(use->getMessageCount(), 2);
}

// A category's list and the repository's register are separate. Taking a type off the list neither
// deletes it nor frees its id, so pointers to it stay valid until the repository goes.
TEST(TypeRepository, RemovingATypeFromItsCategoryKeepsItRegistered) {
  // Made on the heap so that the moment of deletion is explicit.
  auto* repo = new CTypeRepository;
  KVFCategoryFill* cat = repo->getOrAddCategory("Default");
  cat->addModuleType("mover");
  cat->addModuleType("other");
  KVFModuleTypeUse* mover = repo->getModuleTypeMutable("mover");
  // Gives the type some content of its own, so that its release has more to free than the bare
  // object.
  mover->addInput("In");

  KVFCategoryUse* use = repo->getCategoryMutable("Default");
  use->removeModuleType("Other"); // unknown (case differs): nothing
  EXPECT_EQ(use->getModuleTypeCount(), 2);
  use->removeModuleType("mover");
  ASSERT_EQ(use->getModuleTypeCount(), 1);
  EXPECT_STREQ(use->getModuleTypeAt(0)->getTypeId(), "other");
  EXPECT_EQ(repo->getModuleType("mover"), mover);
  EXPECT_EQ(repo->getModuleTypeCount(), 2);
  EXPECT_EQ(repo->getModuleTypeAt(0), mover);
  // The id stays taken.
  EXPECT_EQ(cat->addModuleType("mover"), nullptr);
  // Deleting the repository also releases the type no category lists any
  // more (the sanitizer build reports a leak or a double delete).
  delete repo;
}

// Every type is deleted once with the repository, wherever it sits. The
// sanitizer build turns a missed or a repeated delete into a failure.
TEST(TypeRepository, DeletingTheRepositoryDeletesEveryTypeOnce) {
  // Deletes through the interface pointer, which relies on the virtual destructor to reach the
  // implementation's clean-up.
  KVFTypeRepositoryUse* repo = new CTypeRepository;
  const char* cats[] = {"Default", "Generators", "In/Out", "MIDI"};
  int n = 0;
  for (const char* name : cats) {
    KVFCategoryFill* cat = repo->getOrAddCategory(name);
    for (int k = 0; k < 3; ++k) {
      // The id lives in a temporary string that ends with this statement, so the type must not
      // rely on the caller's pointer afterwards.
      KVFModuleTypeFill* t = cat->addModuleType(("type_" + std::to_string(n++)).c_str());
      t->setTexts("Name", "Name", "{\\rtf1 x}");
      t->addInput("In");
      t->addOutput("Out");
      t->addIntSetting("Sampling Rate", 44100, 4000, 44100, false);
      t->addFloatSetting("Gain", 1, 0, 2, true);
      t->addMessage(1, "gain", "Gain");
    }
    KVFCategoryFill* sub = cat->getOrAddSubCategory("Sub");
    sub->addModuleType(("type_" + std::to_string(n++)).c_str());
    // Goes a second level down, so that clean-up which stopped at direct sub-categories would miss
    // a type.
    sub->getOrAddSubCategory("Deeper")->addModuleType(("type_" + std::to_string(n++)).c_str());
  }
  // Four categories with three direct types, one in the sub-category and one below that make 4 x 5
  // = 20.
  EXPECT_EQ(repo->getModuleTypeCount(), n);
  delete repo;
}

// A null name is turned down before any string comparison: lookups and additions return null, and
// removal returns without an effect.
TEST(TypeRepository, NullNamesAreRefused) {
  CTypeRepository repo;
  EXPECT_EQ(repo.getOrAddCategory(nullptr), nullptr);
  EXPECT_EQ(repo.getCategory(nullptr), nullptr);
  EXPECT_EQ(repo.getModuleType(nullptr), nullptr);
  KVFCategoryFill* cat = repo.getOrAddCategory("Default");
  EXPECT_EQ(cat->addModuleType(nullptr), nullptr);
  EXPECT_EQ(cat->getOrAddSubCategory(nullptr), nullptr);
  repo.getCategoryMutable("Default")->removeModuleType(nullptr);
  EXPECT_EQ(repo.getModuleTypeCount(), 0);
  // Calls the repository's own register directly, without going through a category. A null type
  // must not be entered, or the count would rise and later walks over the types would meet it.
  repo.registerModuleType(nullptr);
  repo.unregisterModuleType(nullptr);
  EXPECT_EQ(repo.getModuleTypeCount(), 0);
}

} // namespace
