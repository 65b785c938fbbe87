#include "modular/parameter_list.h"

#include <cmath>

#include <cstdlib>
#include <cstring>
#include <string>

#include "modular/module_lists.h"
#include "modular/parameters/parameter.h"

namespace {

bool node_matches(const t_parameter_node* node, int id, int excluded) {
  return node->parameter && node->parameter->getId() == id && !(node->flags & excluded);
}

unsigned index_slot(int id, int size) {
  return (static_cast<unsigned>(id) * 2654435761u) & static_cast<unsigned>(size - 1);
}

// The list's nodes entered in the index by their registered ids, in list
// order, so that a probe meets nodes of one id in the order the list has
// them.
void fill_index(t_parameter_list& list) {
  for (int k = 0; k < list.index_size; ++k)
    list.index[k] = {0, nullptr};
  for (t_parameter_node* node = list.first; node; node = node->next) {
    unsigned k = index_slot(node->id, list.index_size);
    while (list.index[k].node)
      k = (k + 1) & static_cast<unsigned>(list.index_size - 1);
    list.index[k] = {node->id, node};
  }
}

// After a node was added or took another id: the index holds every node,
// at most half full. Without room for a larger one the index is dropped and
// searches walk the list.
void update_index(t_parameter_list& list) {
  int size = list.index_size;
  while (size < 2 * list.count + 2)
    size = size ? 2 * size : 16;
  if (size != list.index_size) {
    std::free(list.index);
    list.index = static_cast<t_parameter_index_entry*>(
        std::malloc(sizeof(t_parameter_index_entry) * static_cast<size_t>(size)));
    list.index_size = list.index ? size : 0;
  }
  if (list.index)
    fill_index(list);
}

// The first node of the list whose parameter has that id and whose flags have
// none of the excluded bits. The ids the nodes keep from their registration
// are looked up first (in the index, or a walk over the nodes), each
// candidate's parameter asked to confirm: a voice's parameters are set by id
// on every voice. A parameter whose id changed since is found by the walk
// that asks every one.
t_parameter_node* find_node(t_module* module, int id, int excluded) {
  if (!module || !module->parameters)
    return nullptr;
  const t_parameter_list& list = *module->parameters;
  if (list.index) {
    const unsigned mask = static_cast<unsigned>(list.index_size - 1);
    for (unsigned k = index_slot(id, list.index_size); list.index[k].node; k = (k + 1) & mask) {
      const t_parameter_index_entry& entry = list.index[k];
      if (entry.id == id && node_matches(entry.node, id, excluded))
        return entry.node;
    }
  } else {
    for (t_parameter_node* node = list.first; node; node = node->next)
      if (node->id == id && node_matches(node, id, excluded))
        return node;
  }
  for (t_parameter_node* node = list.first; node; node = node->next)
    if (node->id != id && node_matches(node, id, excluded))
      return node;
  return nullptr;
}

bool is_owned_text(const t_message* message) {
  return message->kind == MSG_TEXT && message->free_text && message->value.text;
}

void delete_owned_text(t_message* message) {
  delete static_cast<std::string*>(message->value.text);
  message->value.text = nullptr;
}

void notify(t_module* module, int id, int mode) {
  if (module->changed)
    module->changed(module, id, mode);
}

// The message to the voice copies (newest first, each with its own copies),
// then to the module itself; to the module alone when its copies follow it.
// Each set_value sees its own copy of the message when `fresh` is given, so
// that no receiver can take the value from the next.
int apply_to_voices(t_module* module, t_message* message, const t_message* fresh) {
  for (t_module_node* node = module->copies_follow ? nullptr : module->slaves; node; node = node->next) {
    if (!node->module)
      continue;
    if (fresh)
      *message = *fresh;
    apply_to_voices(node->module, message, fresh);
  }
  if (fresh)
    *message = *fresh;
  return module->set_value ? module->set_value(module, message) : 0;
}

} // namespace

void module_register_parameter(t_module* module, Parameter* parameter, int flags) {
  if (!module || !module->parameters || !parameter)
    return;
  const int id = parameter->getId();
  t_parameter_node* node = find_node(module, id, 0);
  if (node) {
    node->parameter = parameter;
    if (node->id != id) {
      node->id = id;
      update_index(*module->parameters);
    }
  } else {
    node = static_cast<t_parameter_node*>(std::malloc(sizeof(t_parameter_node)));
    if (!node)
      return;
    node->parameter = parameter;
    node->flags = flags;
    node->id = id;
    append_node(*module->parameters, node);
    update_index(*module->parameters);
  }
  notify(module, id, PARAM_CHANGED_REGISTERED);
}

t_parameter_node* module_find_parameter_node(t_module* module, int id) {
  return find_node(module, id, 0);
}

t_parameter_node* module_find_parameter_node_by_name(t_module* module, const char* name) {
  if (!module || !module->parameters || !name)
    return nullptr;
  for (t_parameter_node* node = module->parameters->first; node; node = node->next) {
    if (!node->parameter)
      continue;
    const char* own = node->parameter->getName();
    if (own && std::strcmp(own, name) == 0)
      return node;
  }
  return nullptr;
}

Parameter** module_find_parameter(t_module* module, int id) {
  t_parameter_node* node = module_find_parameter_node(module, id);
  return node ? &node->parameter : nullptr;
}

Parameter** module_find_parameter_by_name(t_module* module, const char* name) {
  t_parameter_node* node = module_find_parameter_node_by_name(module, name);
  return node ? &node->parameter : nullptr;
}

int module_default_set_value(t_module* module, t_message* message) {
  if (!message)
    return 0;
  t_parameter_node* node = find_node(module, message->id, PARAM_NO_SET);
  if (node) {
    Parameter* parameter = node->parameter;
    if (parameter->isString() && message->kind == MSG_TEXT && message->value.text) {
      const std::string* text = static_cast<const std::string*>(message->value.text);
      const std::string* own = parameter->getString();
      if (own && *own != *text) {
        parameter->setString(*text);
        notify(module, message->id, PARAM_CHANGED_BY_MESSAGE);
      }
    } else {
      const float value = parameter->getValue();
      const float display = parameter->getDisplayValue();
      switch (message->kind) {
      case MSG_POSITION_INT:
        parameter->setPosition(message->value.i);
        break;
      // NaN or an infinity in a message is no setting: a module would carry
      // it into its sound and never leave it. The parameter keeps its value.
      case MSG_POSITION_FLOAT:
        if (std::isfinite(message->value.f))
          parameter->setPositionFloat(message->value.f);
        break;
      case MSG_VALUE:
        if (std::isfinite(message->value.f))
          parameter->setValue(message->value.f);
        break;
      default:
        break;
      }
      if (!(parameter->getValue() == value && parameter->getDisplayValue() == display))
        notify(module, message->id, PARAM_CHANGED_BY_MESSAGE);
    }
  }
  // A text handed over with the message is ours to delete, whether or not a
  // text parameter took it.
  module_message_release_text(message);
  return 0;
}

int module_default_get_value(t_module* module, int id, t_message* out) {
  t_parameter_node* node = find_node(module, id, PARAM_NO_GET);
  if (!node || !out)
    return 1;
  Parameter* parameter = node->parameter;
  out->id = id;
  out->slot = module->slot_number;
  out->free_text = 0;
  std::string* text = parameter->isString() ? parameter->getString() : nullptr;
  if (text) {
    out->kind = MSG_TEXT;
    out->value.text = text;
  } else {
    out->kind = MSG_POSITION_FLOAT;
    out->value.f = parameter->getPositionFloat();
  }
  return 0;
}

void module_snap_parameter(t_module* module, int id) {
  if (!module)
    return;
  for (t_module_node* node = module->slaves; node; node = node->next)
    module_snap_parameter(node->module, id);
  const t_parameter_node* node = find_node(module, id, PARAM_NO_SET);
  if (!node)
    return;
  Parameter* parameter = node->parameter;
  const int count = parameter->isSmooth();
  for (int k = 0; k < count; ++k)
    if (t_smooth_var* smooth = parameter->getSmoothVar(k))
      smooth->snap();
}

void module_message_release_text(t_message* message) {
  if (message && is_owned_text(message))
    delete_owned_text(message);
}

int module_apply_message(t_module* module, t_message* message) {
  if (!module || !message)
    return 0;
  if (!is_owned_text(message))
    return apply_to_voices(module, message, nullptr);
  // Every voice and the master read the text; it is deleted once, here.
  t_message shared = *message;
  shared.free_text = 0;
  t_message each = shared;
  const int result = apply_to_voices(module, &each, &shared);
  delete_owned_text(message);
  return result;
}
