// The modal object types: a struck or bowed body given by its size and
// pitch. Each creator turns the body's geometry and frequency into a mode set
// whose lowest mode rings at the frequency, maps the excitation and listening
// positions to points of the set and hands the set to multi_mode (struck) or
// bowed_multi_mode (bowed) by a direct call: the module returned is that
// resonator (type id "multi_mode" or "bowed_multi_mode").
//
// Lines (rate and block size integers, lengths in metres):
//   string, bowed_string:  "rate block L f decay B n excitation listening name"
//   beam, marimba and twins: "rate block L f decay n excitation listening name"
//   membrane, plate and twins:
//     "rate block L W f decay n excitation_x excitation_y listening_x listening_y name"
// Null when a number is missing or not finite, the rate, f, L or W is not
// positive, n is below 1, or memory runs out.
#pragma once

#include "modular/module.h"

t_module* create_string(const char* line);
t_module* create_bowed_string(const char* line);
t_module* create_beam(const char* line);
t_module* create_bowed_beam(const char* line);
t_module* create_marimba(const char* line);
t_module* create_bowed_marimba(const char* line);
t_module* create_membrane(const char* line);
t_module* create_bowed_membrane(const char* line);
t_module* create_plate(const char* line);
t_module* create_bowed_plate(const char* line);
