// Text description of one module type, for debugging.
#include "catalogue/catalogue.h"

#include <locale>
#include <sstream>
#include <string>

namespace {

// Writes a readable listing of one module type to an open stream: its id, messages, help texts,
// ports and settings, in that order. The two small helpers keep the output well defined, one
// replacing null strings, which must not reach a %s, and the other writing floats the same way
// under any locale. The stream is neither opened nor closed here, so it stays the caller's.
const char* shown(const char* text) { return text != nullptr ? text : "(null)"; }

// A float as "%f" writes it in the "C" locale, whatever the process locale.
std::string fixed6(float value) {
  std::ostringstream out;
  // A new stream takes the global C++ locale, which might use a decimal comma; the classic locale
  // gives a point and no digit grouping.
  out.imbue(std::locale::classic());
  out.setf(std::ios::fixed, std::ios::floatfield);
  // With the fixed format this means six digits after the point, so the default 261.62f is written
  // as 261.619995, the nearest float.
  out.precision(6);
  out << static_cast<double>(value);
  return out.str();
}

}  // namespace

// Returns -1 without writing when either pointer is null. Otherwise the value returned is that of
// the last fprintf, the one for the separator line, and not a total for the listing.
int dumpModuleType(const KVFModuleTypeUse* type, FILE* file) {
  if (type == nullptr || file == nullptr)
    return -1;
  int result = std::fprintf(file, "name = %s\n", shown(type->getTypeId()));
  const int messages = type->getMessageCount();
  result = std::fprintf(file, "num_msg = %d\n", messages);
  for (int i = 0; i < messages; ++i) {
    const KVFMessage* m = type->getMessage(static_cast<unsigned>(i));
    // A null entry is passed over, so fewer lines than the printed count may follow.
    if (m != nullptr)
      result = std::fprintf(file, "\t %d, %s, %s\n", m->getId(), shown(m->getName()), shown(m->getText()));
  }
  result = std::fprintf(file, "help : \n %s\n", shown(type->getHelp()));
  result = std::fprintf(file, "little help : \n %s\n", shown(type->getLittleHelp()));
  const int inputs = type->getInputCount();
  result = std::fprintf(file, "#inlets = %d \n", inputs);
  for (int i = 0; i < inputs; ++i)
    result = std::fprintf(file, "\t %d : %s\n", i, shown(type->getInputName(static_cast<unsigned>(i))));
  const int outputs = type->getOutputCount();
  result = std::fprintf(file, "#outlets = %d \n", outputs);
  for (int i = 0; i < outputs; ++i)
    result = std::fprintf(file, "\t %d : %s\n", i, shown(type->getOutputName(static_cast<unsigned>(i))));
  const int settings = type->getSettingCount();
  result = std::fprintf(file, "#param = %d\n", settings);
  for (int i = 0; i < settings; ++i) {
    const KVFParameter* s = type->getSetting(static_cast<unsigned>(i));
    if (s == nullptr)
      continue;
    // Type 0 is an integer setting and any other value is treated as a float. The strings made by
    // fixed6 are temporaries that live until the end of the whole fprintf call, so their c_str()
    // pointers stay valid while it runs.
    if (s->getType() == 0)
      result = std::fprintf(file, "\t %s (int): %d in [%d, %d]\n", shown(s->getName()), s->getIntDefault(),
                            s->getIntMin(), s->getIntMax());
    else
      result = std::fprintf(file, "\t %s (float): %s in [%s, %s]\n", shown(s->getName()),
                            fixed6(s->getDefault()).c_str(), fixed6(s->getMin()).c_str(),
                            fixed6(s->getMax()).c_str());
  }
  result = std::fprintf(file, "\n-------------------------------------\n");
  return result;
}
