// The forms of the wallet files' lines, as a batch asks them of an old pair: every kind of line
// that is not an address or a private key named by its number, whatever else the file holds, and an
// editor's final line feed (or an empty file it saved as one) taken for what it is.
#include "line_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Both tests read its two addresses and two keys by index and, as it is const, cannot change them
// for each other.
const Batch kTwo = knownBatch(2, 1);

// Runs one scan over text held in memory. An address takes 42 characters and a key 64, so neither
// fits whole in the default 16-character buffer, and a line has to be judged across several fills.
LineScan scan(bool keys, const std::string& text, std::size_t buffer = 16) {
    std::vector<char> through(buffer);
    LineScan out;
    Error error = keys ? scanKeyLines(memorySource(text, 5), through, out)
                       : scanAddressLines(memorySource(text, 5), through, out);
    // A line of the wrong form is a finding, given in badLine, and no error of the scan.
    EXPECT_FALSE(error) << error.message;
    // Held for address files too, since a private key can turn up among the addresses, as two of
    // the cases below have it.
    EXPECT_TRUE(std::all_of(through.begin(), through.end(), [](char c) { return c == 0; }))
        << "the buffer is to be wiped";
    return out;
}

TEST(ScanLines, NamesTheFirstLineNotOfItsFilesForm) {
    const std::string& a0 = kTwo.addresses[0];
    const std::string& a1 = kTwo.addresses[1];
    const std::string& k0 = kTwo.keys[0];
    const std::string& k1 = kTwo.keys[1];
    struct Case {
        const char* name;
        bool keys;
        std::string text;
        // badLine counts from 1, with 0 for no bad line; lines counts on past the bad one.
        std::uint64_t lines, badLine;
    };
    const Case cases[] = {
        {"addresses as written", false, a0 + "\n" + a1, 2, 0},
        {"with an editor's final line feed", false, a0 + "\n" + a1 + "\n", 2, 0},
        {"an empty file", false, "", 0, 0},
        {"an empty file an editor saved", false, "\n", 0, 0},
        {"addresses in lower case", false, "0x" + std::string(40, 'a'), 1, 0},
        {"a private key among the addresses", false, a0 + "\n" + k1, 2, 2},
        {"a lone line that is no address, with a line feed", false, "junk\n", 1, 1},
        {"a lone private key with a line feed", false, k0 + "\n", 1, 1},
        {"carriage returns", false, a0 + "\r\n" + a1 + "\r\n", 2, 1},
        {"a byte-order mark", false, "\xEF\xBB\xBF" + a0, 1, 1},
        {"an empty line between", false, a0 + "\n\n" + a1, 3, 2},
        {"41 digits", false, a0 + "0", 1, 1},
        {"no 0x", false, "1x" + a0.substr(2), 1, 1},
        {"keys as written", true, k0 + "\n" + k1, 2, 0},
        {"keys with an editor's final line feed", true, k0 + "\n" + k1 + "\n", 2, 0},
        {"an empty key file an editor saved", true, "\n", 0, 0},
        {"an address among the keys", true, k0 + "\n" + a1, 2, 2},
        {"a key in upper case", true,
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140", 1, 1},
        {"the key zero", true, std::string(64, '0') + "\n", 1, 1},
        {"a key with a carriage return", true, k0 + "\r\n", 1, 1},
        {"a key with 0x", true, "0x" + k0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineScan found = scan(c.keys, c.text);
        EXPECT_EQ(found.lines, c.lines);
        EXPECT_EQ(found.badLine, c.badLine);
    }
}

// Only the characters count: forty capital F pass with no look at a mixed-case checksum.
TEST(IsAddressForm, IsZeroXAndFortyHexadecimalDigits) {
    EXPECT_TRUE(isAddressForm(kTwo.addresses[0]));
    EXPECT_TRUE(isAddressForm("0x" + std::string(40, 'F')));
    EXPECT_FALSE(isAddressForm("0x" + std::string(39, 'f')));
    EXPECT_FALSE(isAddressForm("0X" + std::string(40, 'f')));
    // Still 42 characters long, so only the check of the last digit can refuse it.
    EXPECT_FALSE(isAddressForm("0x" + std::string(39, 'f') + "g"));
}

}  // namespace
