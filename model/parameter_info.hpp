#pragma once
// One entry of the label map: the hash map from a lower-cased label (or a
// derived variance name, or a PARAMETER computation) to the value node through
// which expressions read the label's current value.

#include <memory>
#include <string>
#include <unordered_map>

namespace telvo {
namespace evaluate {
class node;
}

namespace model {

struct parameter_info {
    // The value node: a number holder for a label, or the tree of the PARAMETER
    // computation that defines it. Slot references of bound trees borrow it.
    std::shared_ptr<telvo::evaluate::node> node;
    // The slot number under which expressions refer to the entry (insertion order).
    unsigned slot = 0;
    // How many places use the label.
    unsigned count = 0;
    // True when nothing draws the entry: it is derived or computed.
    bool computed = false;
};

using label_map = std::unordered_map<std::string, parameter_info>;

}  // namespace model
}  // namespace telvo
