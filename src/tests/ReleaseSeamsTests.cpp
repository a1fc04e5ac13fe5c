// Release code carries no testing seam: the seams' source compiled without
// CORVANTINE_TESTING holds none of the variable names, while the testing build's does.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string bytes_of(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReleaseSeams, NamesAbsentFromReleaseObjects) {
    const std::string release = bytes_of(TAVQ_RELEASE_SEAMS);
    const std::string testing = bytes_of(TAVQ_TESTING_LIB);
    ASSERT_FALSE(release.empty());
    ASSERT_FALSE(testing.empty());
    for (const char* name : {"CORVANTINE_TEST_HOSTS", "CORVANTINE_TEST_CA_FILE", "CORVANTINE_TEST_ACCOUNT_URL"}) {
        EXPECT_EQ(release.find(name), std::string::npos) << name;
        EXPECT_NE(testing.find(name), std::string::npos) << name;
    }
}

}  // namespace
