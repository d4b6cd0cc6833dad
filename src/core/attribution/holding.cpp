#include "core/attribution/holding.hpp"

#include <cassert>
#include <cmath>

namespace norvane::core::attribution {

void holding_returns(Panel<const double> weights, Panel<const double> returns,
                     std::span<double> out) noexcept {
    assert(out.size() == weights.rows);
    for (std::size_t d = 0; d < weights.rows; ++d) {
        double sum = 0.0;
        for (std::size_t c = 0; c < weights.cols; ++c) {
            const double product = weights(d, c) * returns(d, c);
            if (!std::isnan(product)) sum += product;
        }
        out[d] = sum;
    }
}

double linked_sum(std::span<const double> daily, std::span<const double> linking) noexcept {
    assert(daily.size() == linking.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < daily.size(); ++i) sum += daily[i] * linking[i];
    return sum;
}

}  // namespace norvane::core::attribution
