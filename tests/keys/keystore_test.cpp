// Keystore files: the two examples of the Web3 Secret Storage definition and files of ethers and
// Foundry's cast open to their known keys; our own files open again and carry the fixed form; every
// refusal of a hostile or foreign file comes with its reason.
#include "keystore.h"

#include <gtest/gtest.h>

#include <string>

#include "ethereum.h"
#include "foreign_keystores.h"
#include "hex.h"
#include "hmac.h"
#include "secret.h"

namespace {

using fixtures::kDefinitionKey;
using fixtures::kDefinitionPbkdf2;
using fixtures::kDefinitionScrypt;

struct Opened {
    bool macMatches = false;
    std::string key;  // hex, for comparison with the known answer
};

Opened open(const KeystoreFields& fields, std::string_view password) {
    SecretBuffer<std::uint8_t> derived(kKeystoreDerivedSize);
    EXPECT_FALSE(deriveKeystoreKey(bytesOf(password), fields.kdf,
                                   std::span<std::uint8_t, kKeystoreDerivedSize>(derived.items)));
    Opened opened;
    std::span<const std::uint8_t, kKeystoreDerivedSize> dk(derived.items);
    opened.macMatches = keystoreMacMatches(fields, dk);
    if (opened.macMatches) {
        SecretBuffer<std::uint8_t> key(32);
        openKeystoreKey(fields, dk, std::span<std::uint8_t, 32>(key.items));
        opened.key = toHex(key.items);
    }
    return opened;
}

std::string accountHex(std::string_view keyHex) {
    CurveContextResult context = newCurveContext();
    EXPECT_FALSE(context.error);
    std::vector<std::uint8_t> key = fromHex(keyHex);
    std::array<std::uint8_t, 20> account{};
    EXPECT_TRUE(accountOfKey(context.context.get(),
                             std::span<const std::uint8_t, 32>(key.data(), 32), account));
    return addressHex(account);
}

TEST(Keystore, TheDefinitionsExamplesOpenToTheirKey) {
    ASSERT_FALSE(startSodium());
    for (std::string_view text : {kDefinitionPbkdf2, kDefinitionScrypt}) {
        KeystoreParse parsed = parseKeystore(text);
        ASSERT_FALSE(parsed.error) << parsed.error.message;
        EXPECT_FALSE(parsed.fields.address);
        EXPECT_EQ(parsed.fields.id, "3198bc9c-6672-5ab3-d995-4942343ae5b6");
        Opened opened = open(parsed.fields, "testpassword");
        EXPECT_TRUE(opened.macMatches);
        EXPECT_EQ(opened.key, kDefinitionKey);
        EXPECT_FALSE(open(parsed.fields, "testpasswore").macMatches);
    }
}

TEST(Keystore, FilesOfEthersAndCastOpenToTheirKeyAndAddress) {
    ASSERT_FALSE(startSodium());
    for (const fixtures::ForeignKeystore& file : fixtures::kForeignKeystores) {
        SCOPED_TRACE(std::string(file.tool) + " " + std::string(file.address));
        KeystoreParse parsed = parseKeystore(file.text);
        ASSERT_FALSE(parsed.error) << parsed.error.message;
        if (parsed.fields.address) {
            EXPECT_EQ(addressHex(*parsed.fields.address), file.address);
        }
        Opened opened = open(parsed.fields, file.password);
        ASSERT_TRUE(opened.macMatches);
        if (!file.privateKey.empty()) {
            EXPECT_EQ(opened.key, file.privateKey);
        }
        EXPECT_EQ(accountHex(opened.key), file.address);
        EXPECT_FALSE(open(parsed.fields, "wrong password").macMatches);
    }
}

// A key sealed as a batch seals it, with a salt and nonces of its own, is the key again, and the
// text has the form geth writes, field for field.
TEST(Keystore, ASealedKeyOpensAgainAndHasGethsForm) {
    ASSERT_FALSE(startSodium());
    KdfParams params = lightScrypt();
    params.salt.assign(32, 0xA5);
    SecretBuffer<std::uint8_t> derived(kKeystoreDerivedSize);
    ASSERT_FALSE(deriveKeystoreKey(bytesOf("batch password"), params,
                                   std::span<std::uint8_t, kKeystoreDerivedSize>(derived.items)));
    std::vector<std::uint8_t> key = fromHex(kDefinitionKey);
    std::array<std::uint8_t, 20> account{};
    std::string address = accountHex(kDefinitionKey);
    ASSERT_TRUE(addressFromHex(address, account));
    KeystoreNonces first, second;
    ASSERT_FALSE(drawKeystoreNonces(first));
    ASSERT_FALSE(drawKeystoreNonces(second));
    std::span<const std::uint8_t, kKeystoreDerivedSize> dk(derived.items);
    std::span<const std::uint8_t, 32> keySpan(key.data(), 32);
    std::string a = sealKeystore(params, dk, first, keySpan, account);
    std::string b = sealKeystore(params, dk, second, keySpan, account);
    EXPECT_NE(a, b);  // a fresh IV and id make another ciphertext and MAC

    KeystoreParse parsed = parseKeystore(a);
    ASSERT_FALSE(parsed.error) << parsed.error.message;
    EXPECT_EQ(parsed.fields.kdf, params);
    ASSERT_TRUE(parsed.fields.address);
    EXPECT_EQ(addressHex(*parsed.fields.address), address);
    Opened opened = open(parsed.fields, "batch password");
    EXPECT_TRUE(opened.macMatches);
    EXPECT_EQ(opened.key, kDefinitionKey);
    // The key's bytes are nowhere in the text, in either case.
    EXPECT_EQ(a.find(kDefinitionKey), std::string::npos);

    // geth's fields in geth's order, lowercase, and an id of version 4.
    const std::string prefix =
        "{\"address\":\"" + address + "\",\"crypto\":{\"cipher\":\"aes-128-ctr\",\"ciphertext\":\"";
    EXPECT_EQ(a.substr(0, prefix.size()), prefix);
    std::string salt;
    for (int i = 0; i < 32; ++i) salt += "a5";
    EXPECT_NE(a.find("\"kdf\":\"scrypt\",\"kdfparams\":{\"dklen\":32,\"n\":4096,\"p\":6,\"r\":8,"
                     "\"salt\":\"" +
                     salt + "\"},\"mac\":\""),
              std::string::npos);
    EXPECT_EQ(parsed.fields.id.size(), 36u);
    EXPECT_EQ(parsed.fields.id[14], '4');
    EXPECT_NE(std::string("89ab").find(parsed.fields.id[19]), std::string::npos);
    EXPECT_EQ(a.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_TRUE(a.ends_with(",\"version\":3}"));
}

// Every form of a file this program refuses, with the words that say why: none of them crashes or
// allocates what the file asks for.
TEST(Keystore, RefusesWhatItCannotOpenWithTheReason) {
    std::string good(kDefinitionScrypt);
    auto with = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        std::string reason;  // a part of the message
    };
    const Case cases[] = {
        {with("\"version\" : 3", "\"version\" : 4"), "version 4, not 3"},
        {with("\"version\" : 3", "\"version\" : \"3\""), "not 3"},
        {with("\"version\" : 3", "\"versio\" : 3"), "\"version\" missing"},
        {with("aes-128-ctr", "aes-128-cbc"), "cipher \"aes-128-cbc\""},
        {with("\"kdf\" : \"scrypt\"", "\"kdf\" : \"argon2\""), "kdf \"argon2\""},
        {with("\"n\" : 262144", "\"n\" : 262143"), "n=262143 is not a power of two"},
        {with("\"n\" : 262144", "\"n\" : 1"), "n=1 is not a power of two"},
        {with("\"n\" : 262144", "\"n\" : 0"), "n=0 is not a power of two"},
        {with("\"n\" : 262144", "\"n\" : -4"), "\"n\" missing or not a number"},
        {with("\"n\" : 262144", "\"n\" : 262144.5"), "\"n\" missing or not a number"},
        {with("\"r\" : 1", "\"r\" : 0"), "r=0"},
        {with("\"p\" : 8", "\"p\" : 0"), "p=0"},
        // 128·8·2^20 = 1 GiB for the table alone, and the blocks beyond it.
        {with("\"n\" : 262144,\n            \"r\" : 1", "\"n\" : 1048576,\n            \"r\" : 8"),
         "would need 1025 MiB of memory"},
        {with("\"n\" : 262144", "\"n\" : 9223372036854775808"), "MiB of memory"},
        {with("\"p\" : 8", "\"p\" : 4294967295"), "MiB of memory"},
        {with("\"dklen\" : 32", "\"dklen\" : 16"), "dklen=16 is less than 32"},
        {with("83dbcc02d8ccb40e466191a123791e0e", "83dbcc02d8ccb40e466191a123791e"), "\"iv\""},
        {with("d172bf743a674da9", "d172bf743a674dz9"), "\"ciphertext\""},
        {with("\"mac\" : \"2103", "\"mac\" : \"21"), "\"mac\""},
        {with("\"crypto\"", "\"cryptography\""), "\"crypto\" missing"},
        {with("\"version\" : 3", "\"version\" : 3, \"address\" : \"1234\""), "\"address\""},
        {good.substr(0, good.size() / 2), "not JSON"},
        {good.substr(0, good.size() - 1), "not JSON"},
        {"", "not JSON"},
        {"[3]", "not a JSON object"},
        {good + std::string(kKeystoreMaxFileSize, ' '), "larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        KeystoreParse parsed = parseKeystore(c.text);
        ASSERT_TRUE(parsed.error);
        EXPECT_NE(parsed.error.message.find(c.reason), std::string::npos) << parsed.error.message;
    }

    std::string pbkdf2(kDefinitionPbkdf2);
    auto withPbkdf2 = [&](std::string_view from, std::string_view to) {
        std::string text = pbkdf2;
        return text.replace(text.find(from), from.size(), to);
    };
    const Case pbkdf2Cases[] = {
        {withPbkdf2("\"c\" : 262144", "\"c\" : 10000001"), "c=10000001 is more than"},
        {withPbkdf2("\"c\" : 262144", "\"c\" : 0"), "c=0"},
        {withPbkdf2("hmac-sha256", "hmac-sha512"), "prf \"hmac-sha512\""},
    };
    for (const Case& c : pbkdf2Cases) {
        SCOPED_TRACE(c.reason);
        KeystoreParse parsed = parseKeystore(c.text);
        ASSERT_TRUE(parsed.error);
        EXPECT_NE(parsed.error.message.find(c.reason), std::string::npos) << parsed.error.message;
    }
    // At the bounds themselves the file is read.
    EXPECT_FALSE(parseKeystore(withPbkdf2("\"c\" : 262144", "\"c\" : 10000000")).error);
    EXPECT_FALSE(parseKeystore(good + std::string(kKeystoreMaxFileSize - good.size(), ' ')).error);
}

// What other tools vary in, read the same: an uppercase id, "Crypto", uppercase hex, a salt of
// any length, no "address".
TEST(Keystore, ReadsTheFormsOtherToolsWrite) {
    std::string text(kDefinitionScrypt);
    auto replace = [&](std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
    };
    replace("\"crypto\"", "\"Crypto\"");
    replace("3198bc9c-6672-5ab3-d995-4942343ae5b6", "3198BC9C66725AB3D9954942343AE5B6");
    replace("83dbcc02d8ccb40e466191a123791e0e", "83DBCC02D8CCB40E466191A123791E0E");
    replace("ab0c7876052600dd703518d6fc3fe8984592145b591fc8fb5c6d43190334ba19", "ab0c78");
    KeystoreParse parsed = parseKeystore(text);
    ASSERT_FALSE(parsed.error) << parsed.error.message;
    EXPECT_EQ(toHex(parsed.fields.iv), "83dbcc02d8ccb40e466191a123791e0e");
    EXPECT_EQ(toHex(parsed.fields.kdf.salt), "ab0c78");
    EXPECT_EQ(parsed.fields.id, "3198BC9C66725AB3D9954942343AE5B6");
}

// The definition's scrypt example with `from` replaced by `to`.
std::string definitionWith(std::string_view from, std::string_view to) {
    std::string text(kDefinitionScrypt);
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

// A sound file is read to the same fields however it is laid out: fields in another order, given
// twice (the parser's reading, the last one counts), beside keys of other tools holding objects
// and arrays with our fields' names, or of other types where they are not used. And a reader that
// parses file after file into one KeystoreFields keeps nothing of the file before.
TEST(Keystore, ReadsTheSameFieldsHoweverTheFileIsLaidOut) {
    const std::string plain(kDefinitionScrypt);
    KeystoreParse expected = parseKeystore(plain);
    ASSERT_FALSE(expected.error) << expected.error.message;
    auto with = definitionWith;
    const std::string variants[] = {
        with("\"version\" : 3", "\"version\" : 4, \"version\" : 3"),
        with("\"kdf\" : \"scrypt\"", "\"kdf\" : \"pbkdf2\", \"kdf\" : \"scrypt\""),
        with("\"r\" : 1", "\"r\" : 0, \"r\" : 1"),
        with("\"crypto\" : {", "\"crypto\" : 5, \"crypto\" : {"),
        with("\"version\" : 3",
             "\"x\" : {\"crypto\" : {\"cipher\" : 1}, \"version\" : [4, {\"n\" : 2}]}, "
             "\"version\" : 3"),
        with("\"p\" : 8", "\"p\" : 8, \"c\" : \"many\", \"prf\" : \"hmac-md5\", \"n2\" : -1.5"),
        with("\"cipherparams\" : {", "\"cipherparams\" : {\"ivs\" : [], \"salt\" : null, "),
        with("\"crypto\" : {", "\"Crypto\" : 0, \"crypto\" : {"),
        with("83dbcc02d8ccb40e466191a123791e0e", "0x83dbcc02d8ccb40e466191a123791e0e"),
        // Geth's one line in another order.
        R"({"version":3,"id":"3198bc9c-6672-5ab3-d995-4942343ae5b6","crypto":{"mac":)"
        R"("2103ac29920d71da29f15d75b4a16dbe95cfd7ff8faea1056c33131d846e3097","kdfparams":{)"
        R"("salt":"ab0c7876052600dd703518d6fc3fe8984592145b591fc8fb5c6d43190334ba19","p":8,)"
        R"("r":1,"n":262144,"dklen":32},"kdf":"scrypt","ciphertext":)"
        R"("d172bf743a674da9cdad04534d56926ef8358534d458fffccd4e6ad2fbde479c",)"
        R"("cipherparams":{"iv":"83dbcc02d8ccb40e466191a123791e0e"},"cipher":"aes-128-ctr"}})",
    };
    KeystoreFields reused;
    for (const std::string& text : variants) {
        SCOPED_TRACE(text);
        KeystoreParse parsed = parseKeystore(text);
        ASSERT_FALSE(parsed.error) << parsed.error.message;
        EXPECT_EQ(parsed.fields.kdf, expected.fields.kdf);
        EXPECT_EQ(parsed.fields.iv, expected.fields.iv);
        EXPECT_EQ(parsed.fields.ciphertext, expected.fields.ciphertext);
        EXPECT_EQ(parsed.fields.mac, expected.fields.mac);
        EXPECT_EQ(parsed.fields.address, expected.fields.address);
        EXPECT_EQ(parsed.fields.id, expected.fields.id);
        ASSERT_FALSE(parseKeystoreInto(text, reused));
        EXPECT_EQ(reused.kdf, expected.fields.kdf);
        EXPECT_EQ(reused.id, expected.fields.id);
    }
    // An id of another type is no id; and what a file before it had is gone.
    std::string withAddress =
        with("\"version\" : 3", "\"version\" : 3, \"address\" : \"" + std::string(40, 'a') + "\"");
    ASSERT_FALSE(parseKeystoreInto(withAddress, reused));
    ASSERT_TRUE(reused.address);
    ASSERT_FALSE(parseKeystoreInto(with("\"3198bc9c-6672-5ab3-d995-4942343ae5b6\"", "7"), reused));
    EXPECT_FALSE(reused.address);
    EXPECT_EQ(reused.id, "");
    // A refusal keeps its words after a sound file was read into the same fields.
    Error refused = parseKeystoreInto(with("\"r\" : 1", "\"r\" : 0"), reused);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused.message.find("r=0"), std::string::npos) << refused.message;
}

// The quick reading and the whole reading are two JSON parsers, and where they differ (escapes, a
// lone surrogate, a byte-order mark, what follows the document, a NUL byte, bad UTF-8, nesting
// deeper than the quick one goes, numbers past 64 bits) a file is read as the whole reading reads
// it, through one parser reused from a long text to short ones and back: accepted with the same
// fields, or refused with the same words.
TEST(Keystore, ReadsEveryTextAsTheWholeReadingDoes) {
    const std::string plain(kDefinitionScrypt);
    KeystoreParse expected = parseKeystore(plain);
    ASSERT_FALSE(expected.error) << expected.error.message;
    auto with = definitionWith;
    auto beside = [&](std::string_view field) {
        return with("\"version\" : 3", std::string(field) + ", \"version\" : 3");
    };
    const std::string deep = std::string(3000, '[') + std::string(3000, ']');
    struct Case {
        std::string text;
        std::string refusal;  // empty: read to the plain file's fields
    };
    const Case cases[] = {
        {beside(R"("x" : "\udc00")"), "not JSON"},
        {beside(R"("x" : "\ud800")"), "not JSON"},
        {beside(R"("x" : "\ud83d\ude00")"), ""},
        {with("\"version\"", R"("\u0076ersion")"), ""},
        {with("aes-128-ctr", R"(aes\u002d128-ctr)"), ""},
        {"\xEF\xBB\xBF" + plain, ""},
        {plain + " x", "not JSON"},
        {plain + "{}", "not JSON"},
        {plain + " \n\t\r", ""},
        {plain + std::string(1, '\0'), ""},
        {beside(std::string("\"x\" : \"a\0b\"", 10)), "not JSON"},
        {beside("\"x\" : \"\xC3\x28\""), "not JSON"},
        {beside("\"x\" : \"\xC0\xAF\""), "not JSON"},
        {beside("\"x\" : \"\xC3\xA9\""), ""},
        {beside("\"x\" : " + deep), ""},
        {beside("\"x\" : 1e400"), "not JSON"},
        {beside("\"x\" : 123456789012345678901234567890"), ""},
        {beside("\"x\" : 18446744073709551616"), ""},
        {with("\"n\" : 262144", "\"n\" : 123456789012345678901234567890"), "\"n\" missing"},
        {with("\"n\" : 262144", "\"n\" : 9223372036854775807"), "is not a power of two"},
        {with("\"version\" : 3", "\"version\" : -0"), "version 0, not 3"},
        {with("\"version\" : 3", "\"version\" : 3.0"), "version 3.0, not 3"},
        {with("\"version\" : 3", "\"version\" : 3e0"), "version 3.0, not 3"},
        {with("\"version\" : 3", "\"version\" : 03"), "not JSON"},
        {beside("\"x\" : tru"), "not JSON"},
        {beside("\"x\" : NaN"), "not JSON"},
        {beside("\"x\" : \"a\tb\""), "not JSON"},
        {beside("/* a note */ \"x\" : 1"), "not JSON"},
        {with("\"version\" : 3", "\"version\" : 3,"), "not JSON"},
        {with("\"version\" : 3", "\v\"version\" : 3"), "not JSON"},
        {with("\"version\" : 3", "\xC2\xA0\"version\" : 3"), "not JSON"},
        {beside("\"\" : true"), ""},
        {with("\"dklen\" : 32", "\"dklen\" : 32.0"), "\"dklen\" missing"},
    };
    KeystoreParser parser;
    const std::string longText = beside("\"x\" : \"" + std::string(60000, 'z') + "\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        for (int turn = 0; turn < 2; ++turn) {
            KeystoreFields fields;
            Error error = parseKeystoreInto(c.text, fields, parser);
            if (c.refusal.empty()) {
                ASSERT_FALSE(error) << error.message;
                EXPECT_EQ(fields.kdf, expected.fields.kdf);
                EXPECT_EQ(fields.iv, expected.fields.iv);
                EXPECT_EQ(fields.ciphertext, expected.fields.ciphertext);
                EXPECT_EQ(fields.mac, expected.fields.mac);
                EXPECT_EQ(fields.id, expected.fields.id);
            } else {
                ASSERT_TRUE(error);
                EXPECT_NE(error.message.find(c.refusal), std::string::npos) << error.message;
            }
            // A long text between the turns: the parser's buffers grow and are used again.
            ASSERT_FALSE(parseKeystoreInto(longText, fields, parser));
        }
    }
    KeystoreFields escaped;
    ASSERT_FALSE(parseKeystoreInto(with("3198bc9c-", R"(3198bc9c\/)"), escaped, parser));
    EXPECT_EQ(escaped.id, "3198bc9c/6672-5ab3-d995-4942343ae5b6");
}
