#include "speaker/clustering.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "common/error.h"

namespace sonorive {

namespace {

using Eigen::Index;

double squared_distance(const Eigen::MatrixXd& a, Index i, const Eigen::MatrixXd& b, Index j) {
    double s = 0.0;
    for (Index c = 0; c < a.cols(); ++c) {
        const double d = a(i, c) - b(j, c);
        s += d * d;
    }
    return s;
}

// Uniform in [0, 1) from 53 random bits (two draws), as the standard's engines leave the mapping
// to us: std::uniform_real_distribution may differ between standard libraries.
double unit_real(std::mt19937& gen) {
    const uint64_t a = gen() >> 5;
    const uint64_t b = gen() >> 6;
    return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) / 9007199254740992.0;
}

// Uniform in [0, n) without modulo bias; n <= 2^32.
Index uniform_index(std::mt19937& gen, Index n) {
    const uint64_t range = uint64_t{1} << 32;
    const uint64_t count = static_cast<uint64_t>(n);
    const uint64_t limit = range - range % count;
    uint64_t r = 0;
    do {
        r = gen();
    } while (r >= limit);
    return static_cast<Index>(r % count);
}

// k-means++: the first centre uniformly, each further one with probability proportional to the
// squared distance to the nearest centre chosen so far.
Eigen::MatrixXd plus_plus_centres(const Eigen::MatrixXd& x, int k, std::mt19937& gen) {
    const Index n = x.rows();
    Eigen::MatrixXd centres(k, x.cols());
    Index pick = uniform_index(gen, n);
    centres.row(0) = x.row(pick);
    std::vector<double> nearest(static_cast<size_t>(n));
    for (Index i = 0; i < n; ++i) {
        nearest[static_cast<size_t>(i)] = squared_distance(x, i, centres, 0);
    }
    for (int c = 1; c < k; ++c) {
        double total = 0.0;
        for (const double d : nearest) {
            total += d;
        }
        if (total > 0.0) {
            const double r = unit_real(gen) * total;
            double running = 0.0;
            pick = -1;
            for (Index i = 0; i < n; ++i) {
                const double d = nearest[static_cast<size_t>(i)];
                running += d;
                if (d > 0.0) {
                    pick = i;  // the last candidate, should rounding leave r unreached
                    if (running > r) {
                        break;
                    }
                }
            }
        } else {
            pick = uniform_index(gen, n);  // every row sits on a centre already
        }
        centres.row(c) = x.row(pick);
        for (Index i = 0; i < n; ++i) {
            double& d = nearest[static_cast<size_t>(i)];
            d = std::min(d, squared_distance(x, i, centres, c));
        }
    }
    return centres;
}

// Means of the rows of each label; a label without rows keeps its centre.
void update_centres(const Eigen::MatrixXd& x, const std::vector<int>& labels,
                    Eigen::MatrixXd& centres, std::vector<Index>& counts) {
    Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(centres.rows(), centres.cols());
    std::fill(counts.begin(), counts.end(), 0);
    for (Index i = 0; i < x.rows(); ++i) {
        const auto l = static_cast<Index>(labels[static_cast<size_t>(i)]);
        for (Index c = 0; c < x.cols(); ++c) {
            sums(l, c) += x(i, c);
        }
        ++counts[static_cast<size_t>(l)];
    }
    for (Index l = 0; l < centres.rows(); ++l) {
        const Index m = counts[static_cast<size_t>(l)];
        if (m > 0) {
            for (Index c = 0; c < x.cols(); ++c) {
                centres(l, c) = sums(l, c) / static_cast<double>(m);
            }
        }
    }
}

KMeansResult lloyd(const Eigen::MatrixXd& x, Eigen::MatrixXd centres, int max_iterations) {
    const Index n = x.rows();
    const Index k = centres.rows();
    std::vector<int> labels(static_cast<size_t>(n), -1);
    std::vector<Index> counts(static_cast<size_t>(k));
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        bool changed = false;
        for (Index i = 0; i < n; ++i) {
            Index best = 0;
            double best_d = squared_distance(x, i, centres, 0);
            for (Index c = 1; c < k; ++c) {
                const double d = squared_distance(x, i, centres, c);
                if (d < best_d) {
                    best_d = d;
                    best = c;
                }
            }
            int& l = labels[static_cast<size_t>(i)];
            if (l != static_cast<int>(best)) {
                l = static_cast<int>(best);
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
        update_centres(x, labels, centres, counts);
        // An empty cluster takes the row farthest from its own centre, from a cluster that keeps
        // at least one row.
        for (Index e = 0; e < k; ++e) {
            if (counts[static_cast<size_t>(e)] > 0) {
                continue;
            }
            Index far = -1;
            double far_d = 0.0;
            for (Index i = 0; i < n; ++i) {
                const int l = labels[static_cast<size_t>(i)];
                if (counts[static_cast<size_t>(l)] < 2) {
                    continue;
                }
                const double d = squared_distance(x, i, centres, l);
                if (d > far_d) {
                    far_d = d;
                    far = i;
                }
            }
            if (far < 0) {
                break;  // every row sits on its centre: nothing to move
            }
            --counts[static_cast<size_t>(labels[static_cast<size_t>(far)])];
            labels[static_cast<size_t>(far)] = static_cast<int>(e);
            counts[static_cast<size_t>(e)] = 1;
            centres.row(e) = x.row(far);
        }
    }

    KMeansResult result;
    update_centres(x, labels, centres, counts);
    for (Index i = 0; i < n; ++i) {
        result.inertia += squared_distance(x, i, centres, labels[static_cast<size_t>(i)]);
    }
    result.labels = std::move(labels);
    return result;
}

}  // namespace

namespace {

// Relative spread within which a column counts as constant: far above what summing 10^5 frames
// can lose (about 2e-11) and far below any real difference of timbre.
constexpr double ROUNDING_SPREAD = 1e-10;

}  // namespace

Eigen::MatrixXd standardize_columns(const Eigen::MatrixXd& x) {
    const Index n = x.rows();
    Eigen::MatrixXd out = Eigen::MatrixXd::Zero(n, x.cols());
    if (n == 0) {
        return out;
    }
    for (Index c = 0; c < x.cols(); ++c) {
        double lo = x(0, c);
        double hi = x(0, c);
        double mean = 0.0;
        for (Index i = 0; i < n; ++i) {
            lo = std::min(lo, x(i, c));
            hi = std::max(hi, x(i, c));
            mean += x(i, c);
        }
        // Values that differ only by rounding (sums over many frames, taken in different orders
        // or over different lengths) have no spread: scaled up, the noise would pass for timbre.
        const double magnitude = std::max(std::fabs(lo), std::fabs(hi));
        if (!(hi - lo > ROUNDING_SPREAD * magnitude)) {
            continue;
        }
        mean /= static_cast<double>(n);
        double var = 0.0;
        for (Index i = 0; i < n; ++i) {
            const double d = x(i, c) - mean;
            var += d * d;
        }
        const double sd = std::sqrt(var / static_cast<double>(n));
        if (!(sd > 0.0)) {
            continue;
        }
        for (Index i = 0; i < n; ++i) {
            out(i, c) = (x(i, c) - mean) / sd;
        }
    }
    return out;
}

KMeansResult kmeans(const Eigen::MatrixXd& x, int k, const KMeansOptions& options) {
    if (k < 1 || k > x.rows()) {
        throw Error("聚类失败：无法把 " + std::to_string(x.rows()) + " 个片段分成 " +
                    std::to_string(k) + " 组");
    }
    std::mt19937 gen(options.seed);
    std::optional<KMeansResult> best;
    for (int run = 0; run < std::max(1, options.initialisations); ++run) {
        KMeansResult r =
            lloyd(x, plus_plus_centres(x, k, gen), std::max(1, options.max_iterations));
        if (!best || r.inertia < best->inertia) {
            best = std::move(r);
        }
    }
    return std::move(*best);
}

std::optional<double> silhouette_score(const Eigen::MatrixXd& x, const std::vector<int>& labels) {
    const auto n = static_cast<Index>(labels.size());
    if (n != x.rows()) {
        throw Error("聚类失败：标签数与片段数不符");
    }
    std::map<int, Index> index_of;
    for (const int l : labels) {
        index_of.emplace(l, 0);
    }
    const auto groups = static_cast<Index>(index_of.size());
    if (groups < 2 || groups == n) {
        return std::nullopt;
    }
    Index next = 0;
    for (auto& [label, index] : index_of) {
        index = next++;
    }
    std::vector<Index> group(static_cast<size_t>(n));
    std::vector<double> size(static_cast<size_t>(groups), 0.0);
    for (Index i = 0; i < n; ++i) {
        group[static_cast<size_t>(i)] = index_of[labels[static_cast<size_t>(i)]];
        size[static_cast<size_t>(group[static_cast<size_t>(i)])] += 1.0;
    }

    // Sum of the distances from each row to the rows of each group.
    Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(n, groups);
    for (Index i = 0; i < n; ++i) {
        for (Index j = i + 1; j < n; ++j) {
            const double d = std::sqrt(squared_distance(x, i, x, j));
            sums(i, group[static_cast<size_t>(j)]) += d;
            sums(j, group[static_cast<size_t>(i)]) += d;
        }
    }

    double total = 0.0;
    for (Index i = 0; i < n; ++i) {
        const Index own = group[static_cast<size_t>(i)];
        const double own_size = size[static_cast<size_t>(own)];
        if (own_size < 2.0) {
            continue;  // alone in its cluster: 0
        }
        const double a = sums(i, own) / (own_size - 1.0);
        double b = INFINITY;
        for (Index g = 0; g < groups; ++g) {
            if (g != own) {
                b = std::min(b, sums(i, g) / size[static_cast<size_t>(g)]);
            }
        }
        const double m = std::max(a, b);
        if (m > 0.0) {
            total += (b - a) / m;
        }
    }
    return total / static_cast<double>(n);
}

}  // namespace sonorive
