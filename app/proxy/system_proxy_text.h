#pragma once
// The text form of values for the desktop's settings tool. Plain C++ (no Qt), safe from any
// thread.
#include <string>
#include <vector>

namespace vantrel {

/// A list of strings in GVariant text: "[", each item in single quotes with "\" and "'"
/// escaped by a backslash, joined by ", ", then "]". An item cannot end its quotes early, so
/// no text in it is ever read as a further item.
std::string gvariantStringList(const std::vector<std::string>& items);

}  // namespace vantrel
