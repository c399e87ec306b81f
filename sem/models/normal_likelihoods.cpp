#include "sem/models/normal_likelihoods.hpp"

#include <cmath>
#include <limits>

namespace telvo::sem::likelihoods {

double marginalBlock(const arma::vec& r, const arma::vec& d, const std::vector<EffectGroup>& groups,
                     const arma::vec* logD) {
    constexpr double logTwoPi = 1.8378770664093453;
    const double n = r.n_elem;
    const arma::vec dinv = 1.0 / d;
    double logDet = logD ? arma::accu(*logD) : arma::accu(arma::log(d));
    double quad = arma::dot(r % dinv, r);
    arma::uword K = 0;
    for (const EffectGroup& g : groups) K += g.Z.n_cols;
    if (K > 0) {
        // M = S~^-1 + W' D^-1 W and b = W' D^-1 r, W the stacked group designs.
        arma::mat M(K, K, arma::fill::zeros);
        arma::vec b(K, arma::fill::zeros);
        std::vector<arma::mat> weighted(groups.size());
        arma::uword offset = 0;
        std::vector<arma::uword> offsets;
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const EffectGroup& g = groups[k];
            const arma::uword q = g.Z.n_cols;
            offsets.push_back(offset);
            weighted[k] = g.Z.each_col() % dinv.elem(g.rows);
            if (g.Sinv) {
                M.submat(offset, offset, offset + q - 1, offset + q - 1) = *g.Sinv;
                logDet += g.SlogDet;
            } else {
                M.submat(offset, offset, offset + q - 1, offset + q - 1) = arma::inv_sympd(*g.S);
                logDet += arma::log_det_sympd(*g.S);
            }
            b.subvec(offset, offset + q - 1) = weighted[k].t() * r.elem(g.rows);
            offset += q;
        }
        // Cross products of the groups: rows shared by two groups (a unit's
        // effects of two levels) meet off the diagonal.
        for (std::size_t a = 0; a < groups.size(); ++a) {
            for (std::size_t c = a; c < groups.size(); ++c) {
                arma::mat block;
                if (a == c) {
                    block = weighted[a].t() * groups[a].Z;
                } else {
                    arma::uvec ia, ic;
                    std::vector<arma::uword> pa, pc;
                    for (arma::uword x = 0; x < groups[a].rows.n_elem; ++x)
                        for (arma::uword y = 0; y < groups[c].rows.n_elem; ++y)
                            if (groups[a].rows[x] == groups[c].rows[y]) {
                                pa.push_back(x);
                                pc.push_back(y);
                            }
                    if (pa.empty()) continue;
                    ia = arma::uvec(pa);
                    ic = arma::uvec(pc);
                    block = weighted[a].rows(ia).t() * groups[c].Z.rows(ic);
                }
                const arma::uword qa = groups[a].Z.n_cols, qc = groups[c].Z.n_cols;
                M.submat(offsets[a], offsets[c], offsets[a] + qa - 1, offsets[c] + qc - 1) += block;
                if (a != c) M.submat(offsets[c], offsets[a], offsets[c] + qc - 1, offsets[a] + qa - 1) += block.t();
            }
        }
        const double m = M(0, 0);
        if (K == 1 && m > 0.0 && m <= std::numeric_limits<double>::max()) {
            // One random effect: the Cholesky solve written out. The factor is
            // sqrt(m) and the triangular solves multiply by its reciprocal, so
            // the value is the one the linear algebra returns, bit for bit.
            logDet += std::log(m);
            const double inv = 1.0 / std::sqrt(m);
            quad -= b[0] * ((b[0] * inv) * inv);
        } else {
            logDet += arma::log_det_sympd(M);
            quad -= arma::dot(b, arma::solve(M, b, arma::solve_opts::likely_sympd));
        }
    }
    return -0.5 * n * logTwoPi - 0.5 * logDet - 0.5 * quad;
}

}  // namespace telvo::sem::likelihoods
