// The process-wide bitmap cache: every editor of the process (every plug-in
// instance in one host) shares images and short texts under string keys, so
// that a picture decoded or rendered once survives the editor that made it.
//
// An image put into the cache is owned by the cache from then on, until the
// process exits, also after another image replaced it under its key; bitmap
// userdata over it never delete it. Every access holds the cache's own lock,
// only for the map operation at hand.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "gui/juce_toolkit.h"

class BitmapCache {
 public:
  // The one cache of the process.
  static BitmapCache& instance();

  // Sets the key's image (null: none) and, when text is not null, its text.
  // editable: the image was editable in the component that cached it.
  void add(const std::string& key, juce::Image* image, bool editable, const std::string* text);

  struct Entry {
    juce::Image* image = nullptr;
    bool editable = false;
    bool hasText = false;
    std::string text;
  };
  // False when the key was never added.
  bool get(const std::string& key, Entry* entry);

  // Whether the cache owns the image.
  bool owns(const juce::Image* image);

  BitmapCache() = default;
  // Deletes every image the cache owns.
  ~BitmapCache();
  BitmapCache(const BitmapCache&) = delete;
  BitmapCache& operator=(const BitmapCache&) = delete;

 private:
  std::mutex lock_;
  std::map<std::string, juce::Image*> imagesByKey_;
  std::set<juce::Image*> cachedImages_;
  std::map<const juce::Image*, bool> editableFlags_;  // the null image included
  std::map<std::string, std::string> textsByKey_;
};
