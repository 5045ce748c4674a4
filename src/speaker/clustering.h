#pragma once

// Standardisation, k-means and the silhouette score on a matrix with one row per sample.
//
// Every result depends only on the input: the random numbers come from std::mt19937, whose
// sequence the C++ standard fixes, mapped to numbers by our own code, and every sum runs in one
// fixed order, so the same input gives the same labels on every platform.

#include <Eigen/Dense>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonorive {

// Every column shifted to mean 0 and scaled to variance 1 (population variance); a column without
// spread becomes zeros: its values are all equal or differ only within rounding of their
// magnitude (1e-10 of the largest absolute value).
Eigen::MatrixXd standardize_columns(const Eigen::MatrixXd& x);

struct KMeansResult {
    std::vector<int> labels;  // one per row, 0 to k-1
    double inertia = 0.0;     // sum of squared distances to the own cluster's centre
};

struct KMeansOptions {
    uint32_t seed = 0;
    int initialisations = 10;  // the run with the smallest inertia wins (the first on ties)
    int max_iterations = 300;  // Lloyd iterations per run
};

// k-means with k-means++ seeding and Lloyd iterations until the labels no longer change (or the
// cap). All initialisations draw from one generator seeded with `seed`. Throws Error unless
// 1 <= k <= rows.
KMeansResult kmeans(const Eigen::MatrixXd& x, int k, const KMeansOptions& options = {});

// Mean silhouette with Euclidean distances; a point alone in its cluster scores 0. Nothing when
// there are fewer than two distinct labels or as many distinct labels as rows.
std::optional<double> silhouette_score(const Eigen::MatrixXd& x, const std::vector<int>& labels);

}  // namespace sonorive
