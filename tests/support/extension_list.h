// The host's list of extensions for tests: a plain array of descriptions
// that the library walks from Begin to AtEnd.
#ifndef LORVAN_TESTS_SUPPORT_EXTENSION_LIST_H_
#define LORVAN_TESTS_SUPPORT_EXTENSION_LIST_H_

#include <utility>
#include <vector>

#include "lorvan.h"

namespace lorvan::test {

class ExtensionList : public IExtensionList {
 public:
  explicit ExtensionList(std::vector<ExtensionDescription> elements)
      : elements_(std::move(elements)) {}
  void HostSlot1() override {}
  void HostSlot2() override {}
  void Begin(ExtensionListPosition* position) override {
    position->elements = elements_.data();
    position->current = elements_.data();
  }
  bool AtEnd(const ExtensionListPosition& position) override {
    return position.current == elements_.data() + elements_.size();
  }

 private:
  std::vector<ExtensionDescription> elements_;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_EXTENSION_LIST_H_
