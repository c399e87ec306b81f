#pragma once
// The qualifier of a variable reference in a model term: a lag order, a cluster
// identifier written "[ID]" after the name, or a phantom marker.

#include <cstdint>
#include <memory>
#include <string>

namespace telvo {
namespace data {

class variable;

class modifier {
public:
    // The empty modifier.
    modifier() = default;
    // A text modifier, such as a lag order; an empty text is an internal fault.
    explicit modifier(const std::string& text);
    // The cluster identifier v, written "[" + label + "]".
    explicit modifier(const std::shared_ptr<variable>& v);
    modifier(const modifier&) = default;
    modifier& operator=(const modifier&) = default;
    ~modifier() = default;

    // A phantom marker: v without a text (an empty v is accepted).
    static modifier phantom(const std::shared_ptr<variable>& v);

    bool empty() const { return text.empty() && !var; }
    // The text; else the label of the variable; else the empty text.
    std::string string() const;
    // The text read as an unsigned integer (a lag order).
    std::uint32_t number() const;

    std::string text;
    std::shared_ptr<variable> var;
};

std::string operator+(const modifier& m, const std::string& s);
std::string operator+(const std::string& s, const modifier& m);

}  // namespace data
}  // namespace telvo
