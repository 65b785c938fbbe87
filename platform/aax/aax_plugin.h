// A minimal stand-in for the interfaces an AAX plug-in is built on, written
// for this product's loader from what the loader needs of them. The real
// AAX build needs the vendor's SDK on its own platform; this layer lets the
// loader build, run and be driven by a test host on Linux.
//
// The plug-in side: the instrument-parameters base with its static
// description, the editor base with its view container, parameters with
// taper and display delegates and the parameter manager that owns them. The
// host side implements the collection and descriptor (description), the
// controller (sample rate, parameter requests and gestures), the render
// context (audio, MIDI packets, transport) and the view container.
//
// Every call the host makes on a plug-in object is virtual, so a host
// program and a plug-in library that each compile this layer work on the
// same objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"

// ---------------------------------------------------------------- results and ids

typedef int32_t AaxResult;

enum AaxResultCode : AaxResult {
  kAaxSuccess = 0,
  kAaxErrorNullObject = -20004,          // a missing engine, object or output
  kAaxErrorInvalidChunkIndex = -20006,
  kAaxErrorInvalidChunkId = -20007,
  kAaxErrorIncorrectChunkSize = -20008,  // the state is larger than the room reported
  kAaxErrorUnknownParameter = -20010,    // no parameter with that id
};

typedef uint32_t AaxTypeId;

// Four-character codes with the first character in the high byte.
constexpr AaxTypeId aaxFourCharCode(char a, char b, char c, char d) {
  return static_cast<AaxTypeId>(vstFourCharCode(a, b, c, d));
}

// Plug-in categories of a description.
enum AaxPluginCategory : uint32_t {
  kAaxCategorySoftwareGenerator = 0x800,
  kAaxCategoryEffect = 0x2000,
};

// Stem (channel) formats.
enum AaxStemFormat : uint32_t {
  kAaxStemFormatMono = 0x10001,
  kAaxStemFormatStereo = 0x10002,
};

// Ids under which a description registers its creators.
enum AaxProcPtrId : int32_t {
  kAaxProcPtrEffectParameters = 0,
  kAaxProcPtrEffectGUI = 1,
};

// A creator: answers a new plug-in object (an AAX_CInstrumentParameters for
// kAaxProcPtrEffectParameters, an AAX_CEffectGUI for kAaxProcPtrEffectGUI),
// or null when memory runs out. The host owns (and deletes) the object.
typedef void* (*AaxCreateProc)();

// Parameter types.
enum AaxParameterType : int32_t {
  kAaxParameterTypeDiscrete = 0,
  kAaxParameterTypeContinuous = 1,
};

// ---------------------------------------------------------------- records

// One MIDI message of a block. Short messages use the first `length` bytes;
// the rest of the four are whatever the host left there.
struct AaxMidiPacket {
  uint32_t timestamp;  // frame within the block
  uint32_t length;
  uint8_t data[4];
  bool isImmediate;    // played live rather than from a track
};

// The packets a MIDI node received for one block.
struct AaxMidiStream {
  uint32_t packetCount;
  const AaxMidiPacket* packets;
};

// The host's transport.
class AaxTransport {
 public:
  virtual ~AaxTransport() = default;
  virtual AaxResult IsTransportPlaying(bool* playing) const = 0;
  virtual AaxResult GetCurrentTempo(double* bpm) const = 0;
};

// What an instrument's render call receives for one block.
struct AaxInstrumentRenderContext {
  float* const* inputs;               // input channels (stereo)
  float* const* outputs;              // output channels (stereo)
  int32_t sampleCount;
  const AaxMidiStream* localMidiInput;  // null when the effect has no MIDI input node
  AaxTransport* transport;              // null when the transport node gives none
};

// The state record the host stores for the plug-in: a 56-byte header, then
// `size` bytes of data. Integers in the machine's byte order. A host asks
// for the size of the data first (GetChunkSize) and hands over a record with
// room for the header and that many bytes.
struct AaxPlugInChunk {
  int32_t size;  // bytes of data
  int32_t version;
  AaxTypeId manufacturerId;
  AaxTypeId productId;
  AaxTypeId pluginId;
  AaxTypeId chunkId;
  char name[32];
  char data[1];  // `size` bytes follow the header
};
constexpr size_t kAaxChunkHeaderSize = 56;
static_assert(offsetof(AaxPlugInChunk, data) == kAaxChunkHeaderSize, "AaxPlugInChunk layout");

// The host window an editor opens in. Types 1 and 3 carry a native window
// (on Linux an X11 window id as the pointer).
enum AaxViewContainerType : int32_t {
  kAaxViewContainerNone = 0,
  kAaxViewContainerNativeView = 1,
  kAaxViewContainerOtherView = 2,
  kAaxViewContainerWindowHandle = 3,
};

struct AaxViewContainer {
  int32_t type;
  void* nativePointer;
};

struct AaxViewSize {
  float horz;
  float vert;
};

// ---------------------------------------------------------------- host side

// What the host offers a plug-in object.
class AaxController {
 public:
  virtual ~AaxController() = default;
  virtual AaxResult GetSampleRate(float* rate) const = 0;
  // The plug-in asks the host to set a parameter; the host answers by
  // calling the object's UpdateParameterNormalizedValue (now or later).
  virtual void ParameterValueRequested(const char* id, double value) = 0;
  // A parameter took a new value (the host records it for automation).
  virtual void ParameterUpdated(const char* id, double value) = 0;
  // Edit gestures.
  virtual void ParameterTouched(const char* id) = 0;
  virtual void ParameterReleased(const char* id) = 0;
};

// Settings of an instrument's static description. What the describer does
// not set keeps these defaults.
struct AaxInstrumentSetup {
  bool needsGlobalMIDI = false;
  std::string globalMIDINodeName = "GlobalMIDI";
  bool needsInputMIDI = false;
  std::string inputMIDINodeName = "InputMIDI";
  uint32_t inputMIDIChannelMask = 0xFFFF;
  bool needsTransport = false;
  uint32_t inputStemFormat = kAaxStemFormatStereo;
  uint32_t outputStemFormat = kAaxStemFormatStereo;
  bool useHostGeneratedGUI = false;
  bool canBypass = false;
  AaxTypeId manufacturerID = 0;
  AaxTypeId productID = 0;
  AaxTypeId pluginID = 0;
};

// One effect being described.
class AaxEffectDescriptor {
 public:
  virtual ~AaxEffectDescriptor() = default;
  virtual AaxResult AddName(const char* name) = 0;
  virtual AaxResult AddCategory(uint32_t category) = 0;
  virtual AaxResult AddProcPtr(AaxCreateProc create, int32_t procId) = 0;
  virtual AaxResult DescribeInstrument(const AaxInstrumentSetup& setup) = 0;
};

// The description of the whole plug-in file.
class AaxCollection {
 public:
  virtual ~AaxCollection() = default;
  // A new descriptor owned by the collection; null when none can be made.
  virtual AaxEffectDescriptor* NewDescriptor() = 0;
  virtual AaxResult AddEffect(const char* effectId, AaxEffectDescriptor* descriptor) = 0;
  virtual AaxResult SetManufacturerName(const char* name) = 0;
  virtual AaxResult AddPackageName(const char* name) = 0;
  virtual AaxResult SetPackageVersion(uint32_t version) = 0;
};

// ---------------------------------------------------------------- parameters

// Maps normalised values (0..1) to real values and back.
template <typename T>
class AaxTaperDelegate {
 public:
  virtual ~AaxTaperDelegate() = default;
  virtual AaxTaperDelegate* Clone() const = 0;
  virtual T NormalizedToReal(double normalized) const = 0;
  virtual double RealToNormalized(T real) const = 0;
};

// Shows real values as text.
template <typename T>
class AaxDisplayDelegate {
 public:
  virtual ~AaxDisplayDelegate() = default;
  virtual AaxDisplayDelegate* Clone() const = 0;
  virtual std::string ValueToString(T value) const = 0;
};

// Off below one half, on from one half.
template <typename T>
class AAX_CBinaryTaperDelegate : public AaxTaperDelegate<T> {
 public:
  AaxTaperDelegate<T>* Clone() const override { return new AAX_CBinaryTaperDelegate(*this); }
  T NormalizedToReal(double normalized) const override { return static_cast<T>(normalized >= 0.5); }
  double RealToNormalized(T real) const override { return real ? 1.0 : 0.0; }
};

// One text for off, one for on.
template <typename T>
class AAX_CBinaryDisplayDelegate : public AaxDisplayDelegate<T> {
 public:
  AAX_CBinaryDisplayDelegate(const char* falseText, const char* trueText)
      : falseText_(falseText), trueText_(trueText) {}
  AaxDisplayDelegate<T>* Clone() const override { return new AAX_CBinaryDisplayDelegate(*this); }
  std::string ValueToString(T value) const override { return value ? trueText_ : falseText_; }

 private:
  std::string falseText_, trueText_;
};

// Linear between a minimum and a maximum. RealPrecision 0 keeps real values
// as they are; n > 0 rounds them to n decimals.
template <typename T, int32_t RealPrecision>
class AAX_CLinearTaperDelegate : public AaxTaperDelegate<T> {
 public:
  AAX_CLinearTaperDelegate(T minimum, T maximum) : min_(minimum), max_(maximum) {}
  AaxTaperDelegate<T>* Clone() const override { return new AAX_CLinearTaperDelegate(*this); }
  T NormalizedToReal(double normalized) const override;
  double RealToNormalized(T real) const override;

 private:
  T min_, max_;
};

// A number with Precision decimals, "." as decimal point in every locale;
// Spacing blanks would separate a unit (none is shown).
template <typename T, int32_t Precision, int32_t Spacing>
class AAX_CNumberDisplayDelegate : public AaxDisplayDelegate<T> {
 public:
  AaxDisplayDelegate<T>* Clone() const override { return new AAX_CNumberDisplayDelegate(*this); }
  std::string ValueToString(T value) const override;
};

std::string aax_format_fixed(double value, int32_t decimals);
double aax_round_to(double value, int32_t decimals);

template <typename T, int32_t RealPrecision>
T AAX_CLinearTaperDelegate<T, RealPrecision>::NormalizedToReal(double normalized) const {
  const double n = normalized < 0.0 ? 0.0 : normalized > 1.0 ? 1.0 : normalized;
  const double real = static_cast<double>(min_) + n * (static_cast<double>(max_) - static_cast<double>(min_));
  return static_cast<T>(RealPrecision > 0 ? aax_round_to(real, RealPrecision) : real);
}

template <typename T, int32_t RealPrecision>
double AAX_CLinearTaperDelegate<T, RealPrecision>::RealToNormalized(T real) const {
  const double span = static_cast<double>(max_) - static_cast<double>(min_);
  if (span == 0.0) return 0.0;
  const double n = (static_cast<double>(real) - static_cast<double>(min_)) / span;
  return n < 0.0 ? 0.0 : n > 1.0 ? 1.0 : n;
}

template <typename T, int32_t Precision, int32_t Spacing>
std::string AAX_CNumberDisplayDelegate<T, Precision, Spacing>::ValueToString(T value) const {
  return aax_format_fixed(static_cast<double>(value), Precision);
}

class AaxParameterManager;

// What every parameter is to the manager and the host.
class AaxParameterBase {
 public:
  AaxParameterBase(const char* id, const char* name, bool automatable)
      : id_(id ? id : ""), name_(name ? name : ""), automatable_(automatable) {}
  virtual ~AaxParameterBase() = default;

  const std::string& Identifier() const { return id_; }
  const std::string& Name() const { return name_; }
  bool Automatable() const { return automatable_; }
  double GetNormalizedValue() const { return normalized_; }
  double GetNormalizedDefaultValue() const { return normalizedDefault_; }
  int32_t GetNumberOfSteps() const { return steps_; }
  void SetNumberOfSteps(int32_t steps) { steps_ = steps; }
  AaxParameterType GetType() const { return type_; }
  void SetType(AaxParameterType type) { type_ = type; }
  bool IsTouched() const { return touched_; }
  void SetTouched(bool touched) { touched_ = touched; }

  // The host applies a value: stores it and reports it to the host.
  // Parameters that pass values on override this and call it first.
  virtual void UpdateNormalizedValue(double value);
  // The current value as the display delegate shows it.
  virtual std::string GetValueString() const = 0;

 protected:
  friend class AaxParameterManager;
  double normalized_ = 0.0;
  double normalizedDefault_ = 0.0;
  AaxParameterManager* manager_ = nullptr;

 private:
  std::string id_, name_;
  bool automatable_;
  int32_t steps_ = 128;
  AaxParameterType type_ = kAaxParameterTypeContinuous;
  bool touched_ = false;
};

template <typename T>
class AAX_CParameter : public AaxParameterBase {
 public:
  AAX_CParameter(const char* id, const char* name, T defaultValue, const AaxTaperDelegate<T>& taper,
                 const AaxDisplayDelegate<T>& display, bool automatable)
      : AaxParameterBase(id, name, automatable), taper_(taper.Clone()), display_(display.Clone()) {
    normalizedDefault_ = normalized_ = taper_->RealToNormalized(defaultValue);
  }
  T GetValue() const { return taper_->NormalizedToReal(normalized_); }
  std::string GetValueString() const override { return display_->ValueToString(GetValue()); }

 private:
  std::unique_ptr<AaxTaperDelegate<T>> taper_;
  std::unique_ptr<AaxDisplayDelegate<T>> display_;
};

// Owns the parameters of one effect instance, in the order they were added.
class AaxParameterManager {
 public:
  AaxParameterManager() = default;
  AaxParameterManager(const AaxParameterManager&) = delete;
  AaxParameterManager& operator=(const AaxParameterManager&) = delete;

  // Takes ownership; a null parameter or a repeated id is refused (and a
  // refused parameter deleted).
  AaxResult AddParameter(AaxParameterBase* parameter);
  AaxParameterBase* GetParameterByID(const char* id) const;
  AaxParameterBase* GetParameter(int32_t index) const;
  int32_t NumParameters() const { return static_cast<int32_t>(parameters_.size()); }
  void RemoveAllParameters() { parameters_.clear(); }

  void SetController(AaxController* controller) { controller_ = controller; }
  AaxController* Controller() const { return controller_; }

 private:
  std::vector<std::unique_ptr<AaxParameterBase>> parameters_;
  AaxController* controller_ = nullptr;
};

// ---------------------------------------------------------------- effect objects

// The effect-parameters object of an instrument: parameters, state chunks
// and the render call. Derived classes override what they need.
class AAX_CInstrumentParameters {
 public:
  AAX_CInstrumentParameters() = default;
  virtual ~AAX_CInstrumentParameters() = default;
  AAX_CInstrumentParameters(const AAX_CInstrumentParameters&) = delete;
  AAX_CInstrumentParameters& operator=(const AAX_CInstrumentParameters&) = delete;

  // Describes an instrument with these settings.
  static AaxResult StaticDescribe(AaxEffectDescriptor* descriptor, const AaxInstrumentSetup& setup);

  // Host calls.
  virtual AaxResult Initialize(AaxController* controller);  // then EffectInit
  virtual AaxResult Uninitialize();
  virtual int32_t GetNumberOfParameters() const;
  virtual AaxResult GetParameterIDFromIndex(int32_t index, std::string* id) const;
  virtual AaxResult GetParameterName(const char* id, std::string* name) const;
  virtual AaxResult GetParameterNormalizedValue(const char* id, double* value) const;
  virtual AaxResult GetParameterValueString(const char* id, std::string* text) const;
  virtual AaxResult UpdateParameterNormalizedValue(const char* id, double value);
  // The id of the master bypass parameter ("MasterBypassID" when the effect
  // has one); kAaxErrorUnknownParameter when it has none.
  virtual AaxResult GetMasterBypassParameter(std::string* id) const;
  virtual AaxResult GetNumberOfChunks(int32_t* count) const;
  virtual AaxResult GetChunkIDFromIndex(int32_t index, AaxTypeId* id) const;
  virtual AaxResult GetChunkSize(AaxTypeId id, uint32_t* size);
  virtual AaxResult GetChunk(AaxTypeId id, AaxPlugInChunk* chunk);
  virtual AaxResult SetChunk(AaxTypeId id, const AaxPlugInChunk* chunk);
  virtual void RenderAudio(const AaxInstrumentRenderContext& context);

  // Calls of the effect itself.
  // Asks the host to set the parameter; its value changes when the host
  // applies it (at once when there is no controller).
  AaxResult SetParameterNormalizedValue(const char* id, double value);
  AaxResult TouchParameter(const char* id);
  AaxResult ReleaseParameter(const char* id);
  AaxController* Controller() const { return mParameterManager.Controller(); }

 protected:
  // Runs at the end of Initialize.
  virtual AaxResult EffectInit() { return kAaxSuccess; }

  AaxParameterManager mParameterManager;
};

// The editor object of an effect instance, linked to its effect-parameters
// object, shown in the host's view container.
class AAX_CEffectGUI {
 public:
  AAX_CEffectGUI() = default;
  virtual ~AAX_CEffectGUI() = default;
  AAX_CEffectGUI(const AAX_CEffectGUI&) = delete;
  AAX_CEffectGUI& operator=(const AAX_CEffectGUI&) = delete;

  // Host calls. Initialize links the effect-parameters object of the same
  // instance and makes the view contents; SetViewContainer with a container
  // (after deleting a previous one) creates the view in it, with null deletes
  // it; Uninitialize deletes a view that is still there.
  virtual AaxResult Initialize(AAX_CInstrumentParameters* effectParameters);
  virtual AaxResult Uninitialize();
  virtual AaxResult SetViewContainer(const AaxViewContainer* container);
  virtual AaxResult GetViewSize(AaxViewSize* size) const;

 protected:
  virtual void CreateViewContents() {}
  virtual void CreateViewContainer() {}
  virtual void DeleteViewContainer() {}

  AAX_CInstrumentParameters* GetEffectParameters() const { return effectParameters_; }
  int32_t GetViewContainerType() const { return container_.type; }
  void* GetViewContainerPtr() const { return container_.nativePointer; }

 private:
  AAX_CInstrumentParameters* effectParameters_ = nullptr;
  AaxViewContainer container_{kAaxViewContainerNone, nullptr};
  bool hasContainer_ = false;
};

// ---------------------------------------------------------------- plug-in file

// What a plug-in file exports (see aax_plugin_exports.h).
struct AaxPluginEntry {
  int32_t version;  // 1
  AaxResult (*describe)(AaxCollection* collection);
};
typedef const AaxPluginEntry* (*AaxPluginEntryProc)();
constexpr const char* kAaxPluginEntryName = "kvf_aax_plugin_entry";
