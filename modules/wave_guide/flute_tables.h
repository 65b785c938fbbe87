// The voicing data of the organ and the flute: the organ's 61 pipes, the
// flute's bore, tone holes, fingerings and per-note tables, and the jet
// defaults of both. The models and their tests read these tables alone.
#pragma once

// --- organ -------------------------------------------------------------------

struct OrganPipeRow {
  // Also names the pipe: the organ builds "tube_36" from it and finds the pipe of a note by that
  // name.
  int note;
  float length;          // m
  // Gives the pipe area S = pi r^2 that the mouth coefficients need; note 60 has 0.00877 m, so
  // about 2.416e-4 m^2.
  float radius;          // m
  // Multiplies the pressure input on each sample. The reference velocity settles where 0.6 V2^2
  // equals the product, so an input of 1 leads to about 2.9 m/s on note 36 (scale 5) and 51.8 m/s
  // on note 96 (scale 1613).
  float pressure_scale;  // driving pressure to mouth pressure
  // Evens out the levels that the pressure scales spread apart: gain times scale is 0.15 x 5 =
  // 0.75 on note 36 and 0.000357 x 1613 = 0.58 on note 96.
  float output_gain;
  float jet_width;       // m
  // Picks the row of the jet filter table and sets the jet delay, which grows in proportion to it.
  // The rows below run from 0.002449 to 0.006417, inside the table's range.
  float labium_distance; // W, m
  float delta_d;         // m
};

// Base of the index into kOrganPipes. Lower notes borrow this note's pipe but take the silent
// voicing.
constexpr int kOrganLowNote = 36;
constexpr int kOrganHighNote = 96;

// Looked up by position, note - 36, so the rows must stay in rising note order without gaps.
// Length alone does not tell notes apart: 88 to 91 all have 0.08 m and differ in the other
// columns.
inline constexpr OrganPipeRow kOrganPipes[] = {
    {36, 2.45f, 0.024f, 5.0f, 0.15f, 0.028024f, 0.00585f, 0.008504f},
    {37, 2.33f, 0.023f, 5.43f, 0.126722f, 0.026181f, 0.006291f, 0.00811f},
    {38, 2.17f, 0.023f, 5.9f, 0.126269f, 0.021882f, 0.005157f, 0.008661f},
    {39, 2.05f, 0.023f, 8.0f, 0.092f, 0.024031f, 0.006417f, 0.008425f},
    {40, 1.92f, 0.023f, 6.4f, 0.09039f, 0.026181f, 0.006039f, 0.007638f},
    {41, 1.82f, 0.022f, 7.9f, 0.090222f, 0.024646f, 0.006165f, 0.00811f},
    {42, 1.72f, 0.022f, 9.429996f, 0.052182f, 0.028945f, 0.006165f, 0.007953f},
    {43, 1.6f, 0.021f, 9.49999f, 0.045393f, 0.027409f, 0.005283f, 0.007402f},
    {44, 1.5f, 0.021f, 12.0f, 0.045077f, 0.022496f, 0.005283f, 0.008189f},
    {45, 1.42f, 0.02f, 12.6f, 0.040873f, 0.024646f, 0.005031f, 0.008504f},
    {46, 1.34f, 0.0198f, 11.35098f, 0.02544f, 0.029559f, 0.004843f, 0.008189f},
    {47, 1.27f, 0.0188f, 13.0f, 0.047385f, 0.028024f, 0.006291f, 0.005827f},
    {48, 1.17f, 0.0178f, 13.79999f, 0.04f, 0.022496f, 0.004843f, 0.005669f},
    {49, 1.13f, 0.0097f, 12.0f, 0.025667f, 0.010213f, 0.004024f, 0.005669f},
    {50, 1.07f, 0.0096f, 14.0f, 0.01564f, 0.010827f, 0.004024f, 0.006693f},
    {51, 1.01f, 0.0095f, 14.19999f, 0.020184f, 0.011748f, 0.00415f, 0.006693f},
    {52, 0.95f, 0.0094f, 16.25999f, 0.0148f, 0.01052f, 0.003835f, 0.005669f},
    {53, 0.9f, 0.0093f, 17.20999f, 0.01558f, 0.012976f, 0.003457f, 0.005669f},
    {54, 0.85f, 0.0092f, 18.7f, 0.014143f, 0.014512f, 0.003646f, 0.005669f},
    {55, 0.8f, 0.0091f, 20.1f, 0.0122f, 0.014205f, 0.003583f, 0.005669f},
    {56, 0.75f, 0.009f, 24.0f, 0.010247f, 0.012669f, 0.003961f, 0.005669f},
    {57, 0.71f, 0.0089f, 25.0f, 0.01f, 0.014819f, 0.003709f, 0.005669f},
    {58, 0.67f, 0.0088f, 29.0f, 0.00817f, 0.016047f, 0.003709f, 0.005669f},
    {59, 0.63f, 0.00875f, 33.0f, 0.00704f, 0.013591f, 0.003835f, 0.005827f},
    {60, 0.59f, 0.00877f, 34.66999f, 0.01f, 0.013591f, 0.004024f, 0.004f},
    {61, 0.55f, 0.00866f, 45.0f, 0.009008f, 0.011748f, 0.004276f, 0.004f},
    {62, 0.51f, 0.00855f, 44.0f, 0.01f, 0.011748f, 0.004024f, 0.004f},
    {63, 0.47f, 0.00844f, 45.0f, 0.01f, 0.011134f, 0.003646f, 0.004f},
    {64, 0.44f, 0.00833f, 58.0f, 0.007f, 0.010213f, 0.00352f, 0.004f},
    {65, 0.41f, 0.00822f, 69.0f, 0.007646f, 0.008984f, 0.003835f, 0.004f},
    {66, 0.38f, 0.00811f, 59.09999f, 0.009646f, 0.009598f, 0.003583f, 0.004f},
    {67, 0.36f, 0.008f, 75.79999f, 0.008646f, 0.009905f, 0.003583f, 0.004f},
    {68, 0.33f, 0.00789f, 78.7f, 0.003236f, 0.009598f, 0.003016f, 0.004f},
    {69, 0.32f, 0.00778f, 84.29999f, 0.004598f, 0.011748f, 0.003331f, 0.004f},
    {70, 0.3f, 0.00767f, 80.79999f, 0.004f, 0.012055f, 0.003268f, 0.004f},
    {71, 0.29f, 0.00756f, 87.7f, 0.003004f, 0.014512f, 0.003268f, 0.004f},
    {72, 0.28f, 0.0075f, 109.0f, 0.002833f, 0.015126f, 0.003142f, 0.004f},
    {73, 0.26f, 0.00745f, 120.0f, 0.002698f, 0.014819f, 0.00352f, 0.004f},
    {74, 0.24f, 0.0074f, 131.0f, 0.002111f, 0.013591f, 0.003142f, 0.004f},
    {75, 0.22f, 0.00735f, 141.0f, 0.002053f, 0.014205f, 0.003772f, 0.004f},
    {76, 0.2f, 0.00735f, 169.0f, 0.002052f, 0.010827f, 0.003016f, 0.004f},
    {77, 0.19f, 0.0073f, 193.0f, 0.001823f, 0.012976f, 0.002701f, 0.004f},
    {78, 0.18f, 0.00725f, 246.0f, 0.001813f, 0.012055f, 0.003457f, 0.004f},
    {79, 0.17f, 0.0072f, 275.0f, 0.00173f, 0.011134f, 0.003268f, 0.004f},
    {80, 0.16f, 0.00715f, 266.0f, 0.001743f, 0.015126f, 0.004213f, 0.004f},
    {81, 0.15f, 0.0071f, 299.0f, 0.001571f, 0.013898f, 0.003394f, 0.004f},
    {82, 0.14f, 0.00705f, 272.0f, 0.001671f, 0.013591f, 0.002953f, 0.004f},
    {83, 0.13f, 0.0071f, 399.0f, 0.001046f, 0.012055f, 0.003268f, 0.004f},
    {84, 0.12f, 0.007f, 396.0f, 0.001175f, 0.013591f, 0.00289f, 0.00378f},
    {85, 0.11f, 0.00695f, 543.0f, 0.000813f, 0.012055f, 0.003142f, 0.005197f},
    {86, 0.1f, 0.0069f, 548.0f, 0.000908f, 0.008984f, 0.002764f, 0.003543f},
    {87, 0.09f, 0.00685f, 555.0f, 0.000889f, 0.008984f, 0.002449f, 0.005669f},
    {88, 0.08f, 0.0068f, 575.0f, 0.001279f, 0.01574f, 0.00415f, 0.004252f},
    {89, 0.08f, 0.0068f, 742.0f, 0.00097f, 0.009905f, 0.003268f, 0.004252f},
    {90, 0.08f, 0.0067f, 823.0f, 0.000804f, 0.013591f, 0.003394f, 0.004567f},
    {91, 0.08f, 0.00675f, 924.0f, 0.000614f, 0.018504f, 0.003709f, 0.004567f},
    {92, 0.07f, 0.0066f, 1156.0f, 0.000604f, 0.008063f, 0.003583f, 0.005039f},
    {93, 0.07f, 0.00655f, 1300.0f, 0.000355f, 0.011441f, 0.004024f, 0.005039f},
    {94, 0.06f, 0.0065f, 1450.0f, 0.000369f, 0.008984f, 0.003583f, 0.005512f},
    {95, 0.06f, 0.0064f, 1600.0f, 0.000361f, 0.011748f, 0.003583f, 0.005669f},
    {96, 0.06f, 0.0063f, 1613.0f, 0.000357f, 0.016968f, 0.003457f, 0.003858f},
};
// Checks the number of rows (96 - 36 + 1 = 61) but not their order.
static_assert(sizeof kOrganPipes / sizeof kOrganPipes[0] == kOrganHighNote - kOrganLowNote + 1,
              "one pipe per note 36..96");

// The voicing of every note outside 36..96 (silent: no driving pressure).
inline constexpr OrganPipeRow kOrganOutsideVoicing = {0, 0.0f, 0.0f, 0.0f, 0.004f, 0.013f, 0.004f, 0.004f};

// --- flute -------------------------------------------------------------------

constexpr int kFluteTubes = 13;
// One less than the tubes, since each hole sits at the joint of two neighbouring tubes. Changing
// either count also means changing the length, radius and fingering tables.
constexpr int kFluteHoles = 12;
// Shared by all 13 tubes, whose lengths add up to 0.65 m.
constexpr float kFluteBoreRadius = 0.008176f;
constexpr float kFluteHoleLength = 0.008f;
// Base of the index into kFlutePressureScales: note 60 reads entry 0 and note 91 reads entry 31.
constexpr int kFluteLowNote = 60;
constexpr int kFluteHighNote = 91;
constexpr int kFluteRampPeriod = 4;        // samples between two steps of a hole
// A full change takes 1 / 0.0078125 = 128 steps, which at 4 samples each is 512 samples, or about
// 11.6 ms at 44100 Hz. The step is a power of two, so its multiples are exact in a float and the
// sum reaches 1 without rounding error.
constexpr float kFluteRampStep = 0.0078125f;  // share of a hole's area per step

// tube_1 (at the mouth) .. tube_13.
inline constexpr float kFluteTubeLengths[kFluteTubes] = {0.25f, 0.02f, 0.02f, 0.02f, 0.03f, 0.03f, 0.03f,
                                                         0.03f, 0.03f, 0.03f, 0.04f, 0.05f, 0.07f};
// chimney_1 (nearest the mouth) .. chimney_12; chimney k sits between
// tube_k and tube_k+1.
inline constexpr float kFluteHoleRadii[kFluteHoles] = {0.0034f, 0.0032f, 0.003f,  0.0026f, 0.0027f, 0.0028f,
                                                       0.0028f, 0.0026f, 0.0026f, 0.0023f, 0.0026f, 0.0031f};

// Driving pressure scale of notes 60..91; 0 (silent) for every other note.
inline constexpr float kFlutePressureScales[kFluteHighNote - kFluteLowNote + 1] = {
    20.99997f, 27.0f,  30.7f,   30.0f,  31.75f, 37.63999f, 45.51999f, 49.0f,
    60.39999f, 72.0f,  71.0f,   81.56f, 98.70998f, 79.5f,  82.5f,     105.0f,
    104.0f,    130.0f, 131.6f,  155.0f, 175.0f, 185.8f,    200.0f,    200.4f,
    225.0f,    267.0f, 371.6f,  330.0f, 366.0f, 560.0f,    541.6f,    491.0f};

// delta_d of every note is 0.004 except these.
struct FluteDeltaRow {
  // Matched by a scan from the top, so the rows may stand in any order and the first match wins.
  int note;
  float delta_d;
};
constexpr float kFluteDeltaDefault = 0.004f;
inline constexpr FluteDeltaRow kFluteDeltaExceptions[] = {
    {86, 0.003543f}, {87, 0.002992f}, {88, 0.002992f}, {89, 0.003543f}, {90, 0.003543f}, {91, 0.003858f}};

// The tone holes closed for each note (every note not listed has all holes
// open).
struct FluteFingeringRow {
  int note;
  // How many entries of holes are read. The rest are zero, and no name is made for hole 0, so a
  // count above the listed holes would use an unset name.
  int count;
  // Numbers from 1, as in the chimney names.
  int holes[kFluteHoles];
};
// From 60 to 72 the holes open one by one, starting at the far end. Notes 73 to 84 repeat the
// fingerings of 61 to 72, and 85 and 86 those of 61 and 62, so the higher notes depend on harder
// blowing: 61, 73 and 85 share one fingering with pressure scales of 27, 79.5 and 267. Notes 87,
// 90 and 91 leave open holes nearer the mouth than closed ones.
inline constexpr FluteFingeringRow kFluteFingerings[] = {
    {60, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {61, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {62, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {63, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {64, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
    {65, 7, {1, 2, 3, 4, 5, 6, 7}},
    {66, 6, {1, 2, 3, 4, 5, 6}},
    {67, 5, {1, 2, 3, 4, 5}},
    {68, 4, {1, 2, 3, 4}},
    {69, 3, {1, 2, 3}},
    {70, 2, {1, 2}},
    {71, 1, {1}},
    {72, 0, {}},
    {73, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {74, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {75, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {76, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
    {77, 7, {1, 2, 3, 4, 5, 6, 7}},
    {78, 6, {1, 2, 3, 4, 5, 6}},
    {79, 5, {1, 2, 3, 4, 5}},
    {80, 4, {1, 2, 3, 4}},
    {81, 3, {1, 2, 3}},
    {82, 2, {1, 2}},
    {83, 1, {1}},
    {84, 0, {}},
    {85, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {86, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {87, 5, {1, 2, 3, 4, 6}},
    {88, 3, {1, 2, 3}},
    {89, 2, {1, 2}},
    {90, 9, {1, 3, 4, 5, 6, 7, 8, 10, 11}},
    {91, 7, {4, 5, 6, 7, 8, 10, 11}},
};

// --- the jet of both -----------------------------------------------------------

// Defaults of the jet-drive record that differ between the two models or
// that the parameters map onto.
struct JetDefaults {
  // Both tables below fill these 23 floats by position. A field added, removed or moved here
  // shifts the values after it without a compile error, so change both lists together.
  float canal_length, canal_length_range, canal_length_offset;
  float canal_height;
  float delta_d, delta_d_range;
  // The flute copies this distance and the jet width to all its notes; the organ's notes take
  // theirs from the pipe rows.
  float labium_distance;  // W
  float jet_width, jet_width_max, jet_width_min;
  float constriction_end_correction, mouth_end_correction;
  // The position is subtracted from the jet's deflection before the tanh lookup. At 0 a jet at
  // rest reads the middle of the table.
  float labium_position, labium_range;
  // Share of the jet velocity at which a disturbance crosses the mouth. For the flute at 44100 Hz,
  // W / (T x 0.4) = 0.003961 x 44100 / 0.4 = 436.7, so a V2 of 20 m/s gives a delay of floor(21.8)
  // = 21 samples.
  float convection_factor;
  // Turns a value from the jet line into the jet's deflection, which is then clamped.
  float jet_ampli_cst, jet_ampli_cst_max;
  float b_constant;
  // Weights a term of the mouth equation that grows with the square of the mouth flow and follows
  // its sign.
  float vortex_ampli, vortex_ampli_max;
  float noise_ampli, noise_ampli_max;
  float st_max_noise;
};

inline constexpr JetDefaults kFluteJetDefaults = {
    0.065512f, 0.15f, 0.01f, 0.001f, 0.004f, 0.01f, 0.003961f, 0.012961f, 0.05f, 0.001f,
    0.00899f, 0.00674f, 0.0f, 0.001f, 0.4f, 1.02f, 5.0f, 0.4f, 0.98f, 5.0f, 0.12f, 10.0f, 0.1f};

inline constexpr JetDefaults kOrganJetDefaults = {
    0.098031f, 0.15f, 0.01f, 0.002f, 0.004f, 0.01f, 0.003331f, 0.012362f, 0.04f, 0.001f,
    0.0089f, 0.00674f, 0.0f, 0.002f, 0.4f, 0.8614f, 10.0f, 0.45f, 0.47244f, 2.5f, 1.181f, 120.0f, 0.1f};

// The jet filter table covers flue-labium distances from W min to W max in
// steps of W step, one row each, and jet velocities 1..100 m/s.
constexpr float kJetWMin = 0.001f;
constexpr float kJetWMax = 0.009f;
constexpr float kJetWStep = 0.0001f;
// Both ends count: (0.009 - 0.001) / 0.0001 = 80 steps make 81 rows. Keep this in line with the
// three constants above.
constexpr int kJetFilterRows = 81;
// Also the stride of a row: row 40, bin 5 starts at float (40 x 100 + 5) x 3 = 12015. The jet step
// holds the bin to 0..99, so velocities outside the range use the end bins.
constexpr int kJetFilterBins = 100;
