#pragma once
// The draw functions of the expression language. Each call takes exactly n
// draws from the stream in row order, after its input check (uniform, normal)
// or before it (bernoulli), so a formula reproduces its values for a seed.

#include <cstdint>

#include <armadillo>

namespace telvo {
class Random;
}

namespace telvo {
namespace evaluate {

// (upper - lower) u + lower per row; a missing bound gives a missing row.
arma::vec uniform(telvo::Random* stream, const std::uint32_t& n, const double& lower, const double& upper);
arma::vec uniform(telvo::Random* stream, const std::uint32_t& n, const arma::vec& lower, const arma::vec& upper);
arma::vec uniform(telvo::Random* stream, const std::uint32_t& n, const arma::vec& lower, const double& upper);
arma::vec uniform(telvo::Random* stream, const std::uint32_t& n, const double& lower, const arma::vec& upper);

// z sqrt(variance) + mean per row; the second input is a variance.
arma::vec normal(telvo::Random* stream, const std::uint32_t& n, const double& mean, const double& variance);
arma::vec normal(telvo::Random* stream, const std::uint32_t& n, const arma::vec& mean, const double& variance);
arma::vec normal(telvo::Random* stream, const std::uint32_t& n, const arma::vec& mean, const arma::vec& variance);
arma::vec normal(telvo::Random* stream, const std::uint32_t& n, const double& mean, const arma::vec& variance);

// One 0/1 draw per row; a missing probability gives 0.
arma::vec bernoulli(telvo::Random* stream, const arma::vec& probability);

}  // namespace evaluate
}  // namespace telvo
