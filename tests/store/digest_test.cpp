// Digests of file content: the published BLAKE2b-256 values, the same whatever the pieces the
// content comes in (a file read in blocks, a batch written in chunks), and their text in a record.
#include "digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
    std::string content;
    const char* digest;
};

// BLAKE2b with a 32-byte output, no key (RFC 7693's algorithm, as libsodium's generic hash).
const Vector kVectors[] = {
    {"", "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
    {"abc", "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
    // Past BLAKE2b's 128-byte block, in pieces that straddle it.
    {std::string(1000, 'a'), "e00b0ddbf1e2cdaf5c898e1a5e8826ea3a2c339bcf2a478da2e5fca9ff126672"},
};

TEST(ContentDigest, GivesThePublishedDigestInPiecesOfAnySize) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.content.size());
        for (std::size_t piece : {std::size_t{1}, std::size_t{127}, std::size_t{128},
                                  std::size_t{129}, std::size_t{4096}}) {
            ContentDigest digest;
            ASSERT_TRUE(digest.ok());
            for (std::size_t at = 0; at < v.content.size(); at += piece) {
                digest.add(std::string_view(v.content).substr(at, piece));
            }
            EXPECT_EQ(digestText(digest.finish()), v.digest) << piece;
            // What it saw of the content does not stay behind.
            for (std::size_t i = 0; i < digest.state.size(); ++i) {
                ASSERT_EQ(digest.state[i], 0) << "byte " << i << " of the state";
            }
        }
    }
}

TEST(DigestText, ReadsBackWhatItWroteAndNothingElse) {
    Digest digest;
    ASSERT_TRUE(parseDigest(kVectors[1].digest, digest));
    EXPECT_EQ(digestText(digest), kVectors[1].digest);
    const std::string good = kVectors[1].digest;
    std::string upper = good, notHex = good;
    upper[0] = 'B';
    notHex[0] = 'g';
    for (const std::string& bad : {std::string(), good.substr(1), good + "0", upper, notHex}) {
        EXPECT_FALSE(parseDigest(bad, digest)) << bad;
    }
}

}  // namespace
