#include "speaker/clustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <string>

#include "common/error.h"
#include "common/paths.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

Eigen::MatrixXd rows(std::initializer_list<std::initializer_list<double>> values) {
    Eigen::MatrixXd m(static_cast<Eigen::Index>(values.size()),
                      static_cast<Eigen::Index>(values.begin()->size()));
    Eigen::Index r = 0;
    for (const auto& row : values) {
        Eigen::Index c = 0;
        for (const double v : row) {
            m(r, c++) = v;
        }
        ++r;
    }
    return m;
}

// Whether two labelings put the same rows together, whatever the numbers.
bool same_partition(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = 0; j < a.size(); ++j) {
            if ((a[i] == a[j]) != (b[i] == b[j])) {
                return false;
            }
        }
    }
    return true;
}

TEST(StandardizeTest, ColumnsGetMeanZeroAndPopulationVarianceOne) {
    const Eigen::MatrixXd z = standardize_columns(rows({{1, 5, 0.1}, {3, 5, 0.1}, {5, 5, 0.1}}));
    const double s = std::sqrt(8.0 / 3.0);  // population deviation of 1, 3, 5
    EXPECT_NEAR(z(0, 0), -2.0 / s, 1e-12);
    EXPECT_NEAR(z(1, 0), 0.0, 1e-12);
    EXPECT_NEAR(z(2, 0), 2.0 / s, 1e-12);
    for (int r = 0; r < 3; ++r) {
        // Without spread: zeros, even where rounding would leave the mean a hair off (0.1 * 3 / 3).
        EXPECT_EQ(z(r, 1), 0.0);
        EXPECT_EQ(z(r, 2), 0.0);
    }
}

TEST(StandardizeTest, SpreadWithinRoundingOfTheMagnitudeIsNoSpread) {
    // Column 0: MFCC means of silent stretches of different lengths, apart in the last digits.
    // Column 1: a spread of 1e-7 of the magnitude is real. Column 2: small values far apart.
    const Eigen::MatrixXd z = standardize_columns(rows({{-1131.3708498984774, 1000.0, 1e-12},
                                                        {-1131.3708498984777, 1000.0001, 3e-12},
                                                        {-1131.370849898474, 1000.0, 1e-12}}));
    const double s = std::sqrt(2.0) / 2.0;  // z of the odd one out among three: sqrt(2)
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(z(r, 0), 0.0) << r;
        EXPECT_NEAR(z(r, 1), r == 1 ? 2 * s : -s, 1e-6) << r;
        EXPECT_NEAR(z(r, 2), r == 1 ? 2 * s : -s, 1e-6) << r;
    }
}

TEST(KMeansTest, SeparatedGroupsAndTheirInertia) {
    const struct {
        const char* label;
        Eigen::MatrixXd x;
        int k;
        std::vector<int> partition;
        double inertia;
    } cases[] = {
        // Two pairs on a line: each pair's centre is 0.5 from both of its points.
        {"pairs", rows({{0}, {1}, {10}, {11}}), 2, {0, 0, 1, 1}, 1.0},
        // A long rectangle: splitting across the short side costs 100, along it 1.
        {"rectangle", rows({{0, 0}, {0, 1}, {10, 0}, {10, 1}}), 2, {0, 0, 1, 1}, 1.0},
        // Three groups of different sizes: 2 * (1/2)^2 + 0 + 3 * (2/3 - (0, 1, 1))^2 in y.
        {"three groups",
         rows({{0, 0}, {0, 1}, {20, 20}, {40, 0}, {40, 1}, {40, 1}}),
         3,
         {0, 0, 1, 2, 2, 2},
         0.5 + 2.0 / 3.0},
        // Around the mean 3: 4 + 1 + 9.
        {"one cluster", rows({{1}, {2}, {6}}), 1, {0, 0, 0}, 14.0},
        {"one row each", rows({{3}, {1}, {2}}), 3, {0, 1, 2}, 0.0},
    };
    for (const auto& c : cases) {
        const KMeansResult r = kmeans(c.x, c.k);
        EXPECT_TRUE(same_partition(r.labels, c.partition)) << c.label;
        EXPECT_NEAR(r.inertia, c.inertia, 1e-9) << c.label;
        for (const int l : r.labels) {
            EXPECT_TRUE(l >= 0 && l < c.k) << c.label;
        }
    }
}

TEST(KMeansTest, DuplicateRowsLeaveNoClusterToFill) {
    // k-means++ finds no distance left after the first centre; Lloyd must still end.
    const KMeansResult r = kmeans(rows({{2, 2}, {2, 2}, {2, 2}}), 2);
    EXPECT_EQ(std::set<int>(r.labels.begin(), r.labels.end()).size(), 1u);
    EXPECT_EQ(r.inertia, 0.0);
}

TEST(KMeansTest, MoreClustersThanRowsFails) {
    EXPECT_THROW(kmeans(rows({{1}, {2}}), 3), Error);
    EXPECT_THROW(kmeans(rows({{1}, {2}}), 0), Error);
}

// Points around three overlapping centres in 5 dimensions, from a formula, not a generator.
Eigen::MatrixXd overlapping_points() {
    Eigen::MatrixXd x(60, 5);
    for (int r = 0; r < 60; ++r) {
        for (int c = 0; c < 5; ++c) {
            x(r, c) = (r % 3) * 0.8 + std::sin(r * 12.9898 + c * 78.233) * 1.5;
        }
    }
    return x;
}

std::string label_text(const std::vector<int>& labels) {
    std::string s;
    for (const int l : labels) {
        s += static_cast<char>('0' + l);
    }
    return s;
}

TEST(KMeansTest, SameInputSameLabelsHereAndOnTheOtherPlatform) {
    const Eigen::MatrixXd x = standardize_columns(overlapping_points());
    const KMeansResult first = kmeans(x, 3);
    const KMeansResult second = kmeans(x, 3);
    EXPECT_EQ(first.labels, second.labels);
    EXPECT_EQ(first.inertia, second.inertia);

    // The Linux tests leave their labels for the Windows tests (see test::share_media), which
    // must find the same ones.
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string mine = label_text(first.labels);
    const std::string file = join_path(test::fresh_dir("labels"), "labels.txt");
    const std::string name = "kmeans-labels-overlapping-60x5-k3.txt";
    if (test::take_shared_media(name, file)) {
        EXPECT_EQ(*read_file(file), mine);
    } else {
        std::ofstream(to_path(file), std::ios::binary) << mine;
        test::share_media(name, file);
    }
}

TEST(KMeansTest, TenInitialisationsKeepTheBest) {
    // The first of the ten draws the same centres as a single run from the same seed; a later
    // one finds a better grouping of these points, which must win.
    const Eigen::MatrixXd x = standardize_columns(overlapping_points());
    KMeansOptions single;
    single.initialisations = 1;
    EXPECT_LT(kmeans(x, 3).inertia, kmeans(x, 3, single).inertia);
}

TEST(SilhouetteTest, HandComputedScores) {
    const struct {
        const char* label;
        Eigen::MatrixXd x;
        std::vector<int> labels;
        double score;
    } cases[] = {
        // Point 0: a = 2, b = 10, s = 0.8; point 1: a = 2, b = 8, s = 0.75; point 2 alone: 0.
        {"one alone", rows({{0}, {2}, {10}}), {0, 0, 1}, (0.8 + 0.75 + 0.0) / 3.0},
        {"labels need not start at 0", rows({{0}, {2}, {10}}), {5, 5, 9}, (0.8 + 0.75) / 3.0},
        // Two pairs: a = 1 for every point; b = 10.5 for the outer two, 9.5 for the inner two.
        {"two pairs",
         rows({{0}, {1}, {10}, {11}}),
         {0, 0, 1, 1},
         (2 * (9.5 / 10.5) + 2 * (8.5 / 9.5)) / 4.0},
        // 3-4-5 triangle: distances in two dimensions.
        {"euclidean",
         rows({{0, 0}, {3, 4}, {30, 40}}),
         {0, 0, 1},
         ((45.0 - 5.0) / 45.0 + (50.0 - 5.0) / 50.0) / 3.0},
    };
    for (const auto& c : cases) {
        const auto s = silhouette_score(c.x, c.labels);
        ASSERT_TRUE(s) << c.label;
        EXPECT_NEAR(*s, c.score, 1e-12) << c.label;
    }
}

TEST(SilhouetteTest, FailsWithOneLabelOrOneLabelPerRow) {
    const Eigen::MatrixXd x = rows({{0}, {1}, {5}});
    EXPECT_FALSE(silhouette_score(x, {0, 0, 0}));
    EXPECT_FALSE(silhouette_score(x, {0, 1, 2}));
    EXPECT_FALSE(silhouette_score(rows({{0}, {1}}), {0, 1}));
}

}  // namespace
}  // namespace sonorive
