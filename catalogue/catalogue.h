// The module type catalogue: registers every built-in module type, by
// category, in a type repository.
//
// fillTypeRepository runs the category registrations in their fixed order.
// Each registration obtains its category once and then registers its types
// one block at a time; a type id the repository already holds (in any
// category) is refused by addModuleType and its whole block is skipped, so
// filling a repository twice adds nothing.
#pragma once

#include <cstdio>
#include <string>

#include "modular/type_repository.h"

// All built-in categories and types, categories in this order: Default,
// Generators, Resonators, Filters, Envelopes, Effects, In/Out (with its six
// sub-categories), Logic, Sequencers, Mixers, Routing, MIDI.
void fillTypeRepository(KVFTypeRepositoryFill* repository);

// The category registrations that fillTypeRepository calls ("Logic" is
// registered by fillTypeRepository itself).
void registerDefaultTypes(KVFTypeRepositoryFill* repository);
void registerGeneratorTypes(KVFTypeRepositoryFill* repository);
void registerResonatorTypes(KVFTypeRepositoryFill* repository);
void registerFilterTypes(KVFTypeRepositoryFill* repository);
void registerEnvelopeTypes(KVFTypeRepositoryFill* repository);
void registerEffectTypes(KVFTypeRepositoryFill* repository);
void registerInOutTypes(KVFTypeRepositoryFill* repository);
void registerSequencerTypes(KVFTypeRepositoryFill* repository);
void registerMixerTypes(KVFTypeRepositoryFill* repository);
void registerRoutingTypes(KVFTypeRepositoryFill* repository);
void registerMidiTypes(KVFTypeRepositoryFill* repository);

// The items of a sequencer panel's text selector, as one text between two
// double quotes, every item padded with leading blanks to the kind's width:
// 0 play modes, 1 play modes after " -- ", 2 "--" and the patterns A1..D8,
// 3 "-SE", 4 "--" and 1..99, 5 1..99, 6 the digits, 7 1..999, 8 0..127. Any
// other kind gives the empty text, without quotes.
std::string sequencerSelectorText(int kind);

// Plain entry points: a new, empty repository that the caller owns (delete it
// through its virtual destructor), and fillTypeRepository on a repository.
CTypeRepository* createTypeRepository();
void fillTypeRepositoryEntry(KVFTypeRepositoryFill* repository);

// Writes the description of one type (id, messages, help, little help,
// ports, settings and a separator line) and answers the result of the last
// write. Absent texts are written as "(null)". A null type or file writes
// nothing and answers -1.
int dumpModuleType(const KVFModuleTypeUse* type, FILE* file);
