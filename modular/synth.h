// The graph runner: owns one tree of module records, runs their process
// callbacks block by block, routes parameter messages to them by slot number,
// hands them the engine objects they ask for, saves and loads their state text
// and applies MIDI controller links.
//
// Synth is abstract: buildGraph (SimpleSynth) makes the tree. Processing, the
// draining of the message queue and the link application run on the audio
// thread and allocate nothing; building, state and reset run on the thread
// that owns the engine while the audio thread does not process.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "modular/copies_process.h"
#include "modular/module.h"

class KvfGuiQueueWriter;
class KvfSynthQueue;
struct t_midi_context;
struct t_synth_table;
struct t_buffer_pool;

// One record of the module enumeration.
struct t_module_info {
  int reserved;          // 0
  int untouched;         // left as it was
  int parentSlot;
  const char* parentName;
  int slot;
  const char* name;
  const char* typeId;
  int saveFlag;
  bool hasSlaves;
};

typedef void (*t_module_enumerate_fn)(t_module_info* info, void* user);

class Synth {
public:
  Synth();
  virtual ~Synth();
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  // Seeds the random source, makes the slot table and the buffer pool, builds
  // the graph and sorts its modules into the MIDI, audio-out and audio-in
  // lists, handing the context and the transport to the modules that take
  // them. a, b, unused and c are not used. False when the graph cannot be
  // built (table and pool are then freed) or a list node cannot be allocated.
  //
  // With a context, the synth holds one use of each of its 17 channel
  // summaries until release, so that later acquires and releases on that
  // context (MIDI learn, links, module channel changes) never allocate or free
  // on the audio thread.
  virtual bool init(int a, int b, KvfGuiQueueWriter* guiWriter, KvfSynthQueue* synthQueue,
                    int sampleRate, t_midi_context* context, void* transport, int unused, int c);
  // Frees the module lists, the module tree, the run list, the table, the pool
  // and the text; gives back the held channel uses. Safe to call twice.
  virtual void release();
  // One call of the audio thread: hooks, queue, hand-overs, blocks of at most
  // blockSize frames, MIDI links. outputs goes to the audio-out modules,
  // inputs (an audio input source, or null) to the audio-in modules.
  virtual bool process(t_midi_context* context, float** outputs, int frames, void* inputs);
  virtual void preProcess(t_midi_context* context, float** outputs, int frames);
  virtual void postProcess(t_midi_context* context, float** outputs, int frames);
  virtual void preBlock(t_midi_context* context, float** outputs, int frames);
  virtual void postBlock(t_midi_context* context, float** outputs, int frames);
  virtual void reloadState();
  virtual t_module* getModule(int slot);
  virtual int loadModuleState(int slot, std::istream& in, bool resetAfter);
  virtual int saveModuleState(int slot, std::ostream& out);
  virtual int readModuleState(int slot, std::istream& in, int extra);
  virtual int writeModuleState(int slot, std::ostream& out, int extra);
  virtual void reset();
  // The same work as reset, spread over calls on the audio thread (as a
  // host's silent blocks come): the first call clears the blocks, does what
  // a reset does once its modules are reset (finishReset) and resets the
  // first share of the modules, the next calls the next shares; each
  // answers whether work is left. The graph must not run until it answers
  // false. A reset() in between does the whole reset at once.
  bool resetPart();
  virtual void idle();
  virtual void processMidiLinks(t_midi_context* context);
  virtual void setLearnLinkMin();
  virtual void setLearnLinkMax();
  virtual bool hasLearnLink();
  virtual t_module* getCurrentModule();
  virtual int getCurrentParameterId();
  virtual float getParameterValue(int slot, int parameterId);
  virtual void setParameterPosition(int slot, int parameterId, float position);
  virtual void setParameterPositionInt(int slot, int parameterId, int position);
  virtual void setParameterValue(int slot, int parameterId, float value);
  // setParameterValue, and the value is taken at once: what would glide to
  // it (a smoothed gain) stands at it from the next frame on.
  void setParameterValueAtOnce(int slot, int parameterId, float value);
  virtual void setParameterText(int slot, int parameterId, const char* text);
  virtual void postBuild();
  virtual bool buildGraph() = 0;
  virtual bool skipBlock(int frames);

  // Pre-order list of the tree from root (root first); null when root is null.
  // A failed node allocation sets listAllocFailed.
  t_module_node* buildModuleList(t_module* root);
  t_module* findModule(const char* name);
  void setSampleRate(int rate);
  void attachTransport(void* transport);
  void start();
  void stop();
  t_module* getRootModule();
  void markModules();
  void unmarkModules();
  void setLoadFilter();
  void clearLoadFilter();
  void setLearnTarget(int slot, int parameterId);
  void setLinksEnabled(bool enabled);
  const char* getModuleName(int slot);
  void startLearn(t_midi_context* context);
  void startUnlearn(t_midi_context* context);
  void cancelLearn(t_midi_context* context);
  void cancelUnlearn(t_midi_context* context);
  bool applyControllerLinks(int row, int controller, int value);
  // Removes every link, giving back the channel use each one held on the
  // context the synth was initialised with.
  void clearLinks();
  bool addLink(t_midi_context* context, const std::vector<std::string>& path, int parameterId,
               int controller, int channel, float min, float max);
  bool removeLink(t_midi_context* context, const std::vector<std::string>& path, int parameterId,
                  int channel, int controller);
  void relink(const std::vector<std::string>& path, int oldChannel, int oldController,
              int oldParameterId, int newParameterId, int newChannel, int newController, float min,
              float max);
  void listLinks(std::vector<std::string>& typeIds, std::vector<std::vector<std::string>>& paths,
                 std::vector<int>& parameterIds, std::vector<int>& controllers,
                 std::vector<int>& channels, std::vector<float>& mins, std::vector<float>& maxs);
  void writeLinks(std::ostream& out);
  bool readLinks(t_midi_context* context, std::istream& in);
  int countMidiModules();
  // Iterates over the MIDI modules: copies the next one's name into nameOut
  // (at most nameSize - 1 characters, always terminated) and its channel.
  bool getModuleMidiChannel(char* nameOut, size_t nameSize, int* channelOut);
  int setModuleMidiChannel(const char* name, int channel);
  void enumerateModules(t_module_enumerate_fn callback, void* user);
  void listSaveableModules(std::vector<std::string>& typeIds,
                           std::vector<std::vector<std::string>>& paths);
  void getModulePath(t_module* module, std::vector<std::string>& names);
  Parameter* getParameter(int slot, int parameterId);
  void getParameterValueTexts(int slot, int parameterId, std::vector<std::string>& texts);

  // Fields, in order.
  bool learnArmed;
  bool unlearnArmed;
  int learnModuleSlot;
  int learnParameterId;
  int sampleRate;
  int blockSize;
  bool linksEnabled;
  int linkCursor;
  t_module_node* runList;
  KvfGuiQueueWriter* guiWriter;
  KvfSynthQueue* synthQueue;
  t_synth_table* table;
  t_module_node* midiModules;
  t_module_node* audioOutModules;
  t_module_node* audioInModules;
  t_buffer_pool* bufferPool;
  bool loadFilterSet;
  t_message textMessage;
  std::string textMessageText; // 16384 characters reserved; value of textMessage
  bool timeSaverOn;

protected:
  enum { TEXT_MESSAGE_CAPACITY = 16384 };

  bool listAllocFailed;
  t_midi_context* heldContext;     // whose 17 channel uses the synth holds
  std::vector<t_module*> runLeaves; // the modules of runList without children

  // The run loop's plan over runLeaves, made by init. A step is a lone
  // module, or a run of modules side by side in runLeaves tied to as many
  // time-saver states side by side (a poly module's voices: copy p to
  // states[p]), or the analyzers of such states. A module of a run whose
  // state is inactive and that was last visited asleep (its wake bits set,
  // no second process callback) is settled: a visit would change nothing
  // until it runs again, so the loop passes it by. A run of sleeping
  // voices then costs one test of a mask per block, whatever their count;
  // the modules visited, and the order they are visited in, are as before.
  // A sleeping copy whose second callback has nothing to do until an event
  // comes is settled as well, and visited again when one has come.
  enum { RUN_LONE, RUN_VOICES, RUN_ANALYZERS, RUN_MAX_COPIES = 128 };
  struct RunStep {
    unsigned first;       // the index in runLeaves of its first module
    unsigned count;       // its modules (1 for a lone one; at most RUN_MAX_COPIES)
    int kind;             // RUN_LONE, RUN_VOICES or RUN_ANALYZERS
    t_time_saver* states; // copy p's state is states[p] (null for a lone module)
    unsigned long long settled[RUN_MAX_COPIES / 64];
    // Copies whose second callback said it has nothing to do until an event
    // comes (MODULE_SECOND_IDLE), and the index of the copies' one event
    // input (-1 when they have none or several): a settled copy of these is
    // visited again when its event input holds an event.
    unsigned long long eventSettled[RUN_MAX_COPIES / 64];
    int eventInput;
    // The copies' process that runs them together (modular/copies_process.h),
    // for a run of voices none of which has a second callback; else null.
    t_copies_process_fn together;
  };
  std::vector<RunStep> runSteps;
  // False: the settled marks are forgotten before the next block, and every
  // module is visited once more (after a reset, a state load, a change the
  // marks do not follow).
  bool settledKnown = false;
  void buildRunSteps();
  void forgetSettled() { settledKnown = false; }
  // One block of the run: every step's modules, as the loop visits them.
  void runBlock(int frames);
  // A run of voices' copies from p on, the time savers on: each state is
  // read as its copy's turn comes. Answers whether a callback was called.
  static bool visitVoices(RunStep& step, t_module* const* copies, unsigned p, int frames);

  // What a reset does once every module was reset (a spread reset: at its
  // first share, the blocks cleared); nothing here.
  virtual void finishReset();
  // A spread reset under way (resetPart): the next module it resets (null
  // while none is under way), and the shares it resets the modules in.
  enum { RESET_SHARES = 3 };
  t_module_node* resetCursor = nullptr;
  size_t runListCount = 0;

  // One use of every link in the table is held on a channel summary: releases
  // those of all links before the table is emptied.
  void releaseLinkUses(t_midi_context* context);
  void freeLists();
  void releaseHeldContext();
};

// Reads module state text into the module and its subtree; 0.
int module_load_state(t_module* module, std::istream* in);
// Writes the module's state text with an empty indent; 0.
int module_save_state(t_module* module, std::ostream* out);

// The second state channel (table_get / table_set callbacks).
int module_save_state_ex(t_module* module, std::ostream* out, int extra);
void module_write_table_tree(t_module* module, std::ostream& out, const std::string& indent,
                             int extra, bool top);
int module_query_state(t_module* module, std::istream* in, int extra);

// Walk of the tree that reports every saveable module below saveable parents
// (and clears the save flag of the children of unsaved parents).
void module_enumerate(t_module* parent, t_module* module, t_module_enumerate_fn callback,
                      void* user);

// A parameter's value as a message: kind 4 for a text parameter, else kind 7
// with its display value; falls back to the module's get_value. 0 on success.
int module_get_parameter_info(t_module* module, int parameterId, t_message* out);

// Sets or clears the mark word of every saveable module and of its slaves,
// over the sibling chain from module and all descendants.
void module_tree_mark(t_module* module, bool mark);
// The same for the load_filter flag.
void module_tree_set_load_filter(t_module* module, bool on);

// The module's instance name and those of all its ancestors, innermost first.
void module_path_names(t_module* module, std::vector<std::string>& names);

// Exactly the 25 labels of the tempo-sync divisions, in index order.
void sync_labels_fill(std::vector<std::string>& labels);

// The outline of the saveable tree from module (and its following siblings):
// headers and braces without key lines.
void synth_write_outline(std::ostream& out, t_module* module);
