/*
 * Keeps the maps and the set of owned images in step: add fills them, get joins them into one
 * Entry, and owns asks only the set.
 */
#include "gui/bitmap_cache.h"

namespace {

// Made when the engine library is loaded, torn down when the process exits.
BitmapCache processCache;

}  // namespace

BitmapCache& BitmapCache::instance() { return processCache; }

void BitmapCache::add(const std::string& key, juce::Image* image, bool editable, const std::string* text) {
  const std::lock_guard<std::mutex> hold(lock_);
  // A null image is not owned, but its key is still stored, so get later returns true with a null
  // image.
  if (image) cachedImages_.insert(image);
  imagesByKey_[key] = image;
  editableFlags_[image] = editable;
  // Without a new text, an earlier one under the key stays.
  if (text) textsByKey_[key] = *text;
}

bool BitmapCache::get(const std::string& key, Entry* entry) {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto found = imagesByKey_.find(key);
  if (found == imagesByKey_.end()) return false;
  entry->image = found->second;
  const auto flag = editableFlags_.find(found->second);
  entry->editable = flag != editableFlags_.end() && flag->second;
  const auto text = textsByKey_.find(key);
  entry->hasText = text != textsByKey_.end();
  entry->text = entry->hasText ? text->second : std::string();
  return true;
}

bool BitmapCache::owns(const juce::Image* image) {
  const std::lock_guard<std::mutex> hold(lock_);
  return cachedImages_.count(const_cast<juce::Image*>(image)) != 0;
}

BitmapCache::~BitmapCache() {
  const std::lock_guard<std::mutex> hold(lock_);
  // Deleting through the set frees an image once even if several keys share it.
  for (juce::Image* image : cachedImages_) delete image;
  cachedImages_.clear();
  imagesByKey_.clear();
  editableFlags_.clear();
  textsByKey_.clear();
}
