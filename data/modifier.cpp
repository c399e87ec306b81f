/*
 * Builds modifiers from text or a variable and reads them back as text or a number, with stored
 * text taking precedence over the variable's label.
 */
#include "data/modifier.hpp"

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "data/variable.hpp"

namespace telvo {
namespace data {

modifier::modifier(const std::string& text) : text(text) {
    if (text.empty()) throw telvo::error_debug("Null modifier.");
}

modifier::modifier(const std::shared_ptr<variable>& v) : var(v) {
    if (!v) throw telvo::error_debug("Null modifier.");
    // The label is copied now, so a later relabelling does not show here, whereas a phantom reads
    // it on every string() call.
    text = "[" + v->label + "]";
}

modifier modifier::phantom(const std::shared_ptr<variable>& v) {
    modifier m;
    m.var = v;
    return m;
}

std::string modifier::string() const {
    if (!text.empty()) return text;
    if (var) return var->label;
    return std::string();
}

std::uint32_t modifier::number() const {
    // A cluster identifier is refused even when its label is made of digits.
    if (var) throw telvo::error_debug("Invalid Modifier.");
    return telvo::toUint(text.data(), text.data() + text.size());
}

std::string operator+(const modifier& m, const std::string& s) { return m.string() + s; }

std::string operator+(const std::string& s, const modifier& m) { return s + m.string(); }

}  // namespace data
}  // namespace telvo
