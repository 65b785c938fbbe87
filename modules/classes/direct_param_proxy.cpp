/*
 * Binds to a parameter of another module through control(), then keeps it supplied with a value
 * computed from the input and two own parameters. Both processing passes go through
 * forwardInput(), which calls parameterChanged() on a new input value; that method computes and
 * delivers. The primary flag remembers the latest pass and decides the mode the target is told.
 */
#include "modules/classes/direct_param_proxy.h"

#include "modules/classes/direct_parameter_setup.h"

void DirectParamProxy::init(std::istream&) {
  target = nullptr;
  targetParameterId = 0;
  lastInput = 0.0f;
  direct_parameter_setup(paramValue, 1, "ParamValue", -kDirectParameterLimit,
                         kDirectParameterLimit, 0.0f);
  direct_parameter_setup(inputFactor, 2, "InputFactor", -kDirectParameterLimit,
                         kDirectParameterLimit, 1.0f);
  addParameter(&paramValue, 0);
  addParameter(&inputFactor, 0);
  enableProcess2(true);
  primary = false;
}

void DirectParamProxy::process(int) { forwardInput(true); }

void DirectParamProxy::process2(int) { forwardInput(false); }

void DirectParamProxy::forwardInput(bool primaryPass) {
  primary = primaryPass;
  if (!target || !isInputConnected(1))
    return;
  const float* in = getInput(1);
  if (!in)
    return;
  const float x = in[0];
  // NaN differs from everything, itself included, so without the x != x test it would count as a
  // change.
  if (x == lastInput || x != x || lastInput != lastInput)
    return;
  // Stored before the call because parameterChanged() computes from lastInput: factor 2, input 0.5
  // and ParamValue 1 send 2.
  lastInput = x;
  parameterChanged(paramValue.id, primary ? 2 : 1);
}

void DirectParamProxy::parameterChanged(int, int mode) {
  if (!target)
    return;
  t_message message{};
  message.kind = MSG_VALUE;
  message.id = targetParameterId;
  message.slot = target->slot_number;
  message.value.f = inputFactor.value * lastInput + paramValue.value;
  if (target->set_value)
    target->set_value(target, &message);
  if (target->changed)
    target->changed(target, targetParameterId, primary ? mode : 1);
}

int DirectParamProxy::query(int kind) { return kind == CTRL_MODULE_PROXY_DECLARATION ? 1 : 0; }

bool DirectParamProxy::control(int kind, va_list* args) {
  if (kind != CTRL_MODULE_PROXY_DECLARATION)
    return false;
  // The arguments must be read in the order the caller passes them: module, then id.
  target = va_arg(*args, t_module*);
  targetParameterId = va_arg(*args, int);
  parameterChanged(paramValue.id, 1);
  // Voice copies of the proxy follow the voice copies of the target.
  const t_module_node* own = record ? record->slaves : nullptr;
  const t_module_node* theirs = target ? target->slaves : nullptr;
  // Pairs copies by position and stops at the end of the shorter list.
  for (; own && theirs; own = own->next, theirs = theirs->next) {
    t_module* copy = own->module;
    if (copy && copy->control)
      copy->control(copy, CTRL_MODULE_PROXY_DECLARATION, theirs->module, targetParameterId);
  }
  return true;
}
