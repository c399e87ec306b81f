#pragma once
// A scalar parameter that lives in several places: each model that uses it
// keeps its own copy of the value, and the parameter holds the addresses of
// all of them.

#include <cstdint>
#include <vector>

namespace telvo::sem::estimator {

template <typename T>
class parameterT {
public:
    parameterT() = default;
    parameterT(T v, std::uint32_t n, std::vector<T*> where) : value(v), count(n), places(std::move(where)) {}

    // Joins `other`: its places are appended, the value becomes the
    // count-weighted mean of both values, and it is written into every place.
    parameterT& operator+=(const parameterT& other) {
        places.insert(places.end(), other.places.begin(), other.places.end());
        if (count > 0 && other.count > 0) {
            value = (value * count + other.value * other.count) /
                    (static_cast<double>(count) + static_cast<double>(other.count));
        } else if (count == 0 && other.count > 0) {
            value = other.value;
        }
        count += other.count;
        write(value);
        return *this;
    }

    // Sets the value and every copy of it.
    void write(const T& v) {
        value = v;
        for (T* place : places) *place = v;
    }

    T value = T();
    std::uint32_t count = 0;
    std::vector<T*> places;
};

}  // namespace telvo::sem::estimator
