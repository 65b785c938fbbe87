// "In/Out": no types of its own; six sub-categories (MIDI, Inputs, Outputs,
// Sync, Inlets, Outlets) hold the key and controller sources, host audio in
// and out, transport signals and the subpatch inlets and outlets.
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"

using namespace catalogue;

namespace {

// Inlets ("inlet_1" .. "inlet_12", N outputs each) or outlets ("outlet_1" ..
// "outlet_12", N inputs each): the ports of a subpatch. No creator.
void registerSubpatchPorts(KVFCategoryFill* category, bool inlets) {
  for (int k = 0; k < 12; ++k) {
    const int n = k + 1;
    char id[32];
    char name[32];
    std::snprintf(id, sizeof id, inlets ? "inlet_%d" : "outlet_%d", n);
    std::snprintf(name, sizeof name, inlets ? "Inlet %s%d" : "Outlet %s%d", k < 9 ? " " : "", n);
    KVFModuleTypeFill* type = category->addModuleType(id);
    if (type == nullptr)
      continue;
    if (inlets)
      type->setFlag2();
    else
      type->setFlag1();
    const char* plural = k == 0 ? "" : "s";
    char help[640];
    if (inlets)
      std::snprintf(help, sizeof help,
                    "{{\\b Inlet%d} \\par This module creates %d input%s for a subpatch.  After "
                    "selecting the \\par module, connect the output%s of the {\\b Inlet%d} module "
                    "to the inputs in \\par your subpatch which you want to connect to another "
                    "patch.  Subpatches \\par may have between 0 and 12 inputs, 0 and 12 outputs, "
                    "but at least one \\par input or output.  A patch with an {\\b Inlet} module "
                    "will automatically \\par be considered as a subpatch. \\par} ",
                    n, n, plural, plural, n);
    else
      std::snprintf(help, sizeof help,
                    "{{\\b Outlet%d} \\par This module creates %d output%s for a subpatch.  After "
                    "selecting the \\par module, connect the outputs in your subpactch which you "
                    "want to connect \\par to another patch, to the input%s of the {\\b Outlet%d} "
                    "module.  Subpatches \\par may have between 0 and 12 inputs, 0 and 12 outputs, "
                    "but at least one \\par input or output.  A patch with an {\\b Outlet} module "
                    "will automatically \\par be considered as a subpatch. \\par} ",
                    n, n, plural, plural, n);
    type->setTexts(name, id, help);
    for (int i = 1; i <= n; ++i) {
      char port[32];
      std::snprintf(port, sizeof port, inlets ? "inlet #%d" : "outlet #%d", i);
      if (inlets)
        type->addOutput(port);
      else
        type->addInput(port);
    }
  }
}

}  // namespace

void registerInOutTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* inOut = repository->getOrAddCategory("In/Out");

  KVFCategoryFill* midi = inOut->getOrAddSubCategory("MIDI");
  (void)midi;

  KVFCategoryFill* inputs = inOut->getOrAddSubCategory("Inputs");
  (void)inputs;

  KVFCategoryFill* outputs = inOut->getOrAddSubCategory("Outputs");
  (void)outputs;

  KVFCategoryFill* sync = inOut->getOrAddSubCategory("Sync");
  (void)sync;

  registerSubpatchPorts(inOut->getOrAddSubCategory("Inlets"), true);
  registerSubpatchPorts(inOut->getOrAddSubCategory("Outlets"), false);
}
