// BIP-39 in English: the word list as published, the 24 published vectors from entropy to words
// to seed (and on to the master key), and phrases as people save them, read back or refused
// without a word of them in any message.
#include "bip39.h"

#include <gtest/gtest.h>
#include <sodium/crypto_hash_sha256.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extended_key.h"
#include "hd_keys.h"
#include "hex.h"
#include "hmac.h"

namespace {

class Bip39 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(startSodium()); }
};

std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The list as the BIP publishes it, byte for byte: 2048 lines, each with its line feed.
TEST_F(Bip39, TheWordListIsThePublishedOne) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytesOf(kEnglishWordList).data(), kEnglishWordList.size());
    EXPECT_EQ(toHex(digest), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    EXPECT_EQ(std::count(kEnglishWordList.begin(), kEnglishWordList.end(), '\n'), 2048);
    std::vector<std::string> words = wordsOf(kEnglishWordList);
    ASSERT_EQ(words.size(), kEnglishWords);
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
    for (const std::string& word : words) EXPECT_LE(word.size(), kLongestWord) << word;
}

// The English vectors of the BIP (trezor/python-mnemonic, vectors.json), with the passphrase
// "TREZOR": entropy to words, the words read back as they are, the seed, and the seed's master key
// as the published xprv holds it.
TEST_F(Bip39, ThePublishedVectors) {
    struct Vector {
        std::string entropy;
        std::string phrase;
        std::string seed;
        std::string masterKey;
    };
    const Vector vectors[] = {
        {"00000000000000000000000000000000",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon about",
         "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e5349553"
         "1f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04",
         "xprv9s21ZrQH143K3h3fDYiay8mocZ3afhfULfb5GX8kCBdno77K4HiA15Tg23wpbeF1pLfs1c5SPmYHrEpTuuRhx"
         "MwvKDwqdKiGJS9XFKzUsAF"},
        {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
         "legal winner thank year wave sausage worth useful legal winner thank yellow",
         "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6f"
         "a457fe1296106559a3c80937a1c1069be3a3a5bd381ee6260e8d9739fce1f607",
         "xprv9s21ZrQH143K2gA81bYFHqU68xz1cX2APaSq5tt6MFSLeXnCKV1RVUJt9FWNTbrrryem4ZckN8k4Ls1H6nwdv"
         "DTvnV7zEXs2HgPezuVccsq"},
        {"80808080808080808080808080808080",
         "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
         "d71de856f81a8acc65e6fc851a38d4d7ec216fd0796d0a6827a3ad6ed5511a30"
         "fa280f12eb2e47ed2ac03b5c462a0358d18d69fe4f985ec81778c1b370b652a8",
         "xprv9s21ZrQH143K2shfP28KM3nr5Ap1SXjz8gc2rAqqMEynmjt6o1qboCDpxckqXavCwdnYds6yBHZGKHv7ef2eT"
         "Xy461PXUjBFQg6PrwY4Gzq"},
        {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
         "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13"
         "332572917f0f8e5a589620c6f15b11c61dee327651a14c34e18231052e48c069",
         "xprv9s21ZrQH143K2V4oox4M8Zmhi2Fjx5XK4Lf7GKRvPSgydU3mjZuKGCTg7UPiBUD7ydVPvSLtg9hjp7MQTYsW6"
         "7rZHAXeccqYqrsx8LcXnyd"},
        {"000000000000000000000000000000000000000000000000",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon abandon abandon abandon abandon abandon abandon agent",
         "035895f2f481b1b0f01fcf8c289c794660b289981a78f8106447707fdd9666ca"
         "06da5a9a565181599b79f53b844d8a71dd9f439c52a3d7b3e8a79c906ac845fa",
         "xprv9s21ZrQH143K3mEDrypcZ2usWqFgzKB6jBBx9B6GfC7fu26X6hPRzVjzkqkPvDqp6g5eypdk6cyhGnBngbjeH"
         "Te4LsuLG1cCmKJka5SMkmU"},
        {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
         "legal winner thank year wave sausage worth useful legal winner thank year wave "
         "sausage worth useful legal will",
         "f2b94508732bcbacbcc020faefecfc89feafa6649a5491b8c952cede496c214a"
         "0c7b3c392d168748f2d4a612bada0753b52a1c7ac53c1e93abd5c6320b9e95dd",
         "xprv9s21ZrQH143K3Lv9MZLj16np5GzLe7tDKQfVusBni7toqJGcnKRtHSxUwbKUyUWiwpK55g1DUSsw76TF1T93V"
         "T4gz4wt5RM23pkaQLnvBh7"},
        {"808080808080808080808080808080808080808080808080",
         "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd "
         "amount doctor acoustic avoid letter always",
         "107d7c02a5aa6f38c58083ff74f04c607c2d2c0ecc55501dadd72d025b751bc2"
         "7fe913ffb796f841c49b1d33b610cf0e91d3aa239027f5e99fe4ce9e5088cd65",
         "xprv9s21ZrQH143K3VPCbxbUtpkh9pRG371UCLDz3BjceqP1jz7XZsQ5EnNkYAEkfeZp62cDNj13ZTEVG1TEro9sZ"
         "9grfRmcYWLBhCocViKEJae"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffff",
         "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo when",
         "0cd6e5d827bb62eb8fc1e262254223817fd068a74b5b449cc2f667c3f1f985a7"
         "6379b43348d952e2265b4cd129090758b3e3c2c49103b5051aac2eaeb890a528",
         "xprv9s21ZrQH143K36Ao5jHRVhFGDbLP6FCx8BEEmpru77ef3bmA928BxsqvVM27WnvvyfWywiFN8K6yToqMaGYfz"
         "S6Db1EHAXT5TuyCLBXUfdm"},
        {"0000000000000000000000000000000000000000000000000000000000000000",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon abandon abandon art",
         "bda85446c68413707090a52022edd26a1c9462295029f2e60cd7c4f2bbd30971"
         "70af7a4d73245cafa9c3cca8d561a7c3de6f5d4a10be8ed2a5e608d68f92fcc8",
         "xprv9s21ZrQH143K32qBagUJAMU2LsHg3ka7jqMcV98Y7gVeVyNStwYS3U7yVVoDZ4btbRNf4h6ibWpY22iRmXq35"
         "qgLs79f312g2kj5539ebPM"},
        {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
         "legal winner thank year wave sausage worth useful legal winner thank year wave "
         "sausage worth useful legal winner thank year wave sausage worth title",
         "bc09fca1804f7e69da93c2f2028eb238c227f2e9dda30cd63699232578480a40"
         "21b146ad717fbb7e451ce9eb835f43620bf5c514db0f8add49f5d121449d3e87",
         "xprv9s21ZrQH143K3Y1sd2XVu9wtqxJRvybCfAetjUrMMco6r3v9qZTBeXiBZkS8JxWbcGJZyio8TrZtm6pkbzG8S"
         "Yt1sxwNLh3Wx7to5pgiVFU"},
        {"8080808080808080808080808080808080808080808080808080808080808080",
         "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd "
         "amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic "
         "bless",
         "c0c519bd0e91a2ed54357d9d1ebef6f5af218a153624cf4f2da911a0ed8f7a09"
         "e2ef61af0aca007096df430022f7a2b6fb91661a9589097069720d015e4e982f",
         "xprv9s21ZrQH143K3CSnQNYC3MqAAqHwxeTLhDbhF43A4ss4ciWNmCY9zQGvAKUSqVUf2vPHBTSE1rB2pg4avopqS"
         "iLVzXEU8KziNnVPauTqLRo"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
         "zoo zoo zoo vote",
         "dd48c104698c30cfe2b6142103248622fb7bb0ff692eebb00089b32d22484e16"
         "13912f0a5b694407be899ffd31ed3992c456cdf60f5d4564b8ba3f05a69890ad",
         "xprv9s21ZrQH143K2WFF16X85T2QCpndrGwx6GueB72Zf3AHwHJaknRXNF37ZmDrtHrrLSHvbuRejXcnYxoZKvRqu"
         "TPyp2JiNG3XcjQyzSEgqCB"},
        {"9e885d952ad362caeb4efe34a8e91bd2",
         "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic",
         "274ddc525802f7c828d8ef7ddbcdc5304e87ac3535913611fbbfa986d0c9e547"
         "6c91689f9c8a54fd55bd38606aa6a8595ad213d4c9c9f9aca3fb217069a41028",
         "xprv9s21ZrQH143K2oZ9stBYpoaZ2ktHj7jLz7iMqpgg1En8kKFTXJHsjxry1JbKH19YrDTicVwKPehFKTbmaxgVE"
         "c5TpHdS1aYhB2s9aFJBeJH"},
        {"6610b25967cdcca9d59875f5cb50b0ea75433311869e930b",
         "gravity machine north sort system female filter attitude volume fold club stay "
         "feature office ecology stable narrow fog",
         "628c3827a8823298ee685db84f55caa34b5cc195a778e52d45f59bcf75aba68e"
         "4d7590e101dc414bc1bbd5737666fbbef35d1f1903953b66624f910feef245ac",
         "xprv9s21ZrQH143K3uT8eQowUjsxrmsA9YUuQQK1RLqFufzybxD6DH6gPY7NjJ5G3EPHjsWDrs9iivSbmvjc9DQJb"
         "JGatfa9pv4MZ3wjr8qWPAK"},
        {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
         "hamster diagram private dutch cause delay private meat slide toddler razor book "
         "happy fancy gospel tennis maple dilemma loan word shrug inflict delay length",
         "64c87cde7e12ecf6704ab95bb1408bef047c22db4cc7491c4271d170a1b213d2"
         "0b385bc1588d9c7b38f1b39d415665b8a9030c9ec653d75e65f847d8fc1fc440",
         "xprv9s21ZrQH143K2XTAhys3pMNcGn261Fi5Ta2Pw8PwaVPhg3D8DWkzWQwjTJfskj8ofb81i9NP2cUNKxwjueJHH"
         "MQAnxtivTA75uUFqPFeWzk"},
        {"c0ba5a8e914111210f2bd131f3d5e08d",
         "scheme spot photo card baby mountain device kick cradle pact join borrow",
         "ea725895aaae8d4c1cf682c1bfd2d358d52ed9f0f0591131b559e2724bb234fc"
         "a05aa9c02c57407e04ee9dc3b454aa63fbff483a8b11de949624b9f1831a9612",
         "xprv9s21ZrQH143K3FperxDp8vFsFycKCRcJGAFmcV7umQmcnMZaLtZRt13QJDsoS5F6oYT6BB4sS6zmTmyQAEkJK"
         "xJ7yByDNtRe5asP2jFGhT6"},
        {"6d9be1ee6ebd27a258115aad99b7317b9c8d28b6d76431c3",
         "horn tenant knee talent sponsor spell gate clip pulse soap slush warm silver "
         "nephew swap uncle crack brave",
         "fd579828af3da1d32544ce4db5c73d53fc8acc4ddb1e3b251a31179cdb71e853"
         "c56d2fcb11aed39898ce6c34b10b5382772db8796e52837b54468aeb312cfc3d",
         "xprv9s21ZrQH143K3R1SfVZZLtVbXEB9ryVxmVtVMsMwmEyEvgXN6Q84LKkLRmf4ST6QrLeBm3jQsb9gx1uo23TS7"
         "vo3vAkZGZz71uuLCcywUkt"},
        {"9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863",
         "panda eyebrow bullet gorilla call smoke muffin taste mesh discover soft ostrich "
         "alcohol speed nation flash devote level hobby quick inner drive ghost inside",
         "72be8e052fc4919d2adf28d5306b5474b0069df35b02303de8c1729c9538dbb6"
         "fc2d731d5f832193cd9fb6aeecbc469594a70e3dd50811b5067f3b88b28c3e8d",
         "xprv9s21ZrQH143K2WNnKmssvZYM96VAr47iHUQUTUyUXH3sAGNjhJANddnhw3i3y3pBbRAVk5M5qUGFr4rHbEWwX"
         "gX4qrvrceifCYQJbbFDems"},
        {"23db8160a31d3e0dca3688ed941adbf3",
         "cat swing flag economy stadium alone churn speed unique patch report train",
         "deb5f45449e615feff5640f2e49f933ff51895de3b4381832b3139941c57b592"
         "05a42480c52175b6efcffaa58a2503887c1e8b363a707256bdd2b587b46541f5",
         "xprv9s21ZrQH143K4G28omGMogEoYgDQuigBo8AFHAGDaJdqQ99QKMQ5J6fYTMfANTJy6xBmhvsNZ1CJzRZ64PWbn"
         "TFUn6CDV2FxoMDLXdk95DQ"},
        {"8197a4a47f0425faeaa69deebc05ca29c0a5b5cc76ceacc0",
         "light rule cinnamon wrap drastic word pride squirrel upgrade then income fatal "
         "apart sustain crack supply proud access",
         "4cbdff1ca2db800fd61cae72a57475fdc6bab03e441fd63f96dabd1f183ef5b7"
         "82925f00105f318309a7e9c3ea6967c7801e46c8a58082674c860a37b93eda02",
         "xprv9s21ZrQH143K3wtsvY8L2aZyxkiWULZH4vyQE5XkHTXkmx8gHo6RUEfH3Jyr6NwkJhvano7Xb2o6UqFKWHVo5"
         "scE31SGDCAUsgVhiUuUDyh"},
        {"066dca1a2bb7e8a1db2832148ce9933eea0f3ac9548d793112d9a95c9407efad",
         "all hour make first leader extend hole alien behind guard gospel lava path "
         "output census museum junior mass reopen famous sing advance salt reform",
         "26e975ec644423f4a4c4f4215ef09b4bd7ef924e85d1d17c4cf3f136c2863cf6"
         "df0a475045652c57eb5fb41513ca2a2d67722b77e954b4b3fc11f7590449191d",
         "xprv9s21ZrQH143K3rEfqSM4QZRVmiMuSWY9wugscmaCjYja3SbUD3KPEB1a7QXJoajyR2T1SiXU7rFVRXMV9XdYV"
         "SZe7JoUXdP4SRHTxsT1nzm"},
        {"f30f8c1da665478f49b001d94c5fc452",
         "vessel ladder alter error federal sibling chat ability sun glass valve picture",
         "2aaa9242daafcee6aa9d7269f17d4efe271e1b9a529178d7dc139cd18747090b"
         "f9d60295d0ce74309a78852a9caadf0af48aae1c6253839624076224374bc63f",
         "xprv9s21ZrQH143K2QWV9Wn8Vvs6jbqfF1YbTCdURQW9dLFKDovpKaKrqS3SEWsXCu6ZNky9PSAENg6c9AQYHcg4P"
         "jopRGGKmdD313ZHszymnps"},
        {"c10ec20dc3cd9f652c7fac2f1230f7a3c828389a14392f05",
         "scissors invite lock maple supreme raw rapid void congress muscle digital "
         "elegant little brisk hair mango congress clump",
         "7b4a10be9d98e6cba265566db7f136718e1398c71cb581e1b2f464cac1ceedf4"
         "f3e274dc270003c670ad8d02c4558b2f8e39edea2775c9e232c7cb798b069e88",
         "xprv9s21ZrQH143K4aERa2bq7559eMCCEs2QmmqVjUuzfy5eAeDX4mqZffkYwpzGQRE2YEEeLVRoH4CSHxianrFaV"
         "nMN2RYaPUZJhJx8S5j6puX"},
        {"f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f",
         "void come effort suffer camp survey warrior heavy shoot primary clutch crush "
         "open amazing screen patrol group space point ten exist slush involve unfold",
         "01f5bced59dec48e362f2c45b5de68b9fd6c92c6634f44d6d40aab69056506f0"
         "e35524a518034ddc1192e1dacd32c1ed3eaa3c3b131c88ed8e7e54c49a5d0998",
         "xprv9s21ZrQH143K39rnQJknpH1WEPFJrzmAqqasiDcVrNuk926oizzJDDQkdiTvNPr2FYDYzWgiMiC63YmfPAa2o"
         "PyNB23r2g7d1yiK6WpqaQS"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.phrase);
        RecoveryPhrase made{};
        ASSERT_TRUE(phraseOfEntropy(fromHex(v.entropy), made));
        EXPECT_EQ(made.view(), v.phrase);
        EXPECT_EQ(made.words, v.entropy.size() * 3 / 8);

        RecoveryPhrase read{};
        Error error = readRecoveryPhrase(v.phrase, read);
        ASSERT_FALSE(error) << error.message;
        EXPECT_EQ(read.view(), v.phrase);

        std::uint8_t seed[kSeedSize];
        ASSERT_FALSE(seedOfPhrase(read, "TREZOR", seed));
        EXPECT_EQ(toHex(seed), v.seed);

        ExtendedKey master;
        ASSERT_FALSE(masterKeyOfSeed(seed, master));
        DecodedKey published = decodeExtendedKey(v.masterKey);
        ASSERT_TRUE(published.ok);
        EXPECT_EQ(toHex(master.chainCode), toHex(published.chainCode));
        EXPECT_EQ(std::string("00") + toHex(master.key), toHex(published.key));
    }
}

TEST_F(Bip39, OnlyTheEntropyOfAPhraseMakesOne) {
    RecoveryPhrase phrase{};
    for (std::size_t bytes : {0u, 4u, 12u, 15u, 17u, 36u}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(phraseOfEntropy(std::vector<std::uint8_t>(bytes, 0x5a), phrase));
    }
}

// As a person saves a phrase: any letter case, any white space between, before and after the
// words, an editor's final line feed or carriage return, a byte-order mark; the same phrase.
TEST_F(Bip39, ReadsAPhraseAsPeopleSaveIt) {
    const std::string canonical =
        "legal winner thank year wave sausage worth useful legal winner thank yellow";
    const std::string forms[] = {
        canonical,
        canonical + "\n",
        canonical + "\r\n",
        "LEGAL Winner tHaNk year wave sausage worth useful legal winner thank YELLOW",
        "  legal\twinner\tthank year\n\nwave sausage\r\nworth useful legal winner\v thank\fyellow ",
        "legal winner thank year\nwave sausage worth useful\nlegal winner thank yellow\n",
        "\xEF\xBB\xBF" + canonical + "\n",
        // As copied from a web page, a PDF or a password manager: odd spaces, full-width letters,
        // two byte-order marks; then as numbered lists and metal plates give it.
        "legal\xC2\xA0winner\xC2\xA0thank\xC2\xA0year\xC2\xA0wave\xC2\xA0sausage\xC2\xA0worth\xC2"
        "\xA0useful\xC2\xA0legal\xC2\xA0winner\xC2\xA0thank\xC2\xA0yellow",
        "legal\xE2\x80\x83winner\xE2\x80\x83thank\xE2\x80\x83year\xE2\x80\x83wave\xE2\x80\x83sausag"
        "e\xE3\x80\x80worth\xE3\x80\x80useful\xE3\x80\x80legal\xE3\x80\x80winner\xE3\x80\x80thank"
        "\xE3\x80\x80yellow",
        "\xEF\xBC\xAC\xEF\xBC\xA5\xEF\xBC\xA7\xEF\xBC\xA1\xEF\xBC\xAC "
        "\xEF\xBD\x97\xEF\xBD\x89\xEF\xBD\x8E\xEF\xBD\x8E\xEF\xBD\x85\xEF\xBD\x92 thank year wave "
        "sausage worth useful legal winner thank yellow",
        "\xEF\xBB\xBF\xEF\xBB\xBFlegal winner thank year wave sausage worth useful legal winner "
        "thank yellow\n",
        "1. legal\n2. winner\n3. thank\n4. year\n5. wave\n6. sausage\n7. worth\n8. useful\n9. "
        "legal\n10. winner\n11. thank\n12. yellow\n",
        "1) legal 2) winner 3) thank 4) year 5) wave 6) sausage 7) worth 8) useful 9) legal 10) "
        "winner 11) thank 12) yellow",
        "1.legal 2.winner 3.thank 4.year 5.wave 6.sausage 7.worth 8.useful 9.legal 10.winner "
        "11.thank 12.yellow",
        "lega winn than year wave saus wort usef lega winn than yell",
        "LEGA winn THAN year wave saus wort usef lega winne than yell",
        // Grids as wallets show them and people copy them: numbers alone, in parentheses, after a
        // tab, before a colon; two columns copied row by row, read by their numbers.
        "1 legal 2 winner 3 thank 4 year 5 wave 6 sausage 7 worth 8 useful 9 legal 10 winner 11 "
        "thank 12 yellow",
        "1\tlegal\t2\twinner\t3\tthank\n4\tyear\t5\twave\t6\tsausage\n7\tworth\t8\tuseful\t9\t"
        "legal\n10\twinner\t11\tthank\t12\tyellow\n",
        "(1) legal (2) winner (3) thank (4) year (5) wave (6) sausage (7) worth (8) useful (9) "
        "legal (10) winner (11) thank (12) yellow",
        "1: legal 2: winner 3: thank 4: year 5: wave 6: sausage 7: worth 8: useful 9: legal 10: "
        "winner 11: thank 12: yellow",
        "1. legal    7. worth\n2. winner   8. useful\n3. thank    9. legal\n4. year    10. winner\n"
        "5. wave    11. thank\n6. sausage 12. yellow\n",
        "1 legal 4 year 7 worth 10 winner\n2 winner 5 wave 8 useful 11 thank\n3 thank 6 sausage 9 "
        "legal 12 yellow",
        // Commas or semicolons between the words, quotes around them, a label before them.
        "legal, winner, thank, year, wave, sausage, worth, useful, legal, winner, thank, yellow",
        "legal,winner,thank,year,wave,sausage,worth,useful,legal,winner,thank,yellow\n",
        "legal; winner; thank; year; wave; sausage; worth; useful; legal; winner; thank; yellow",
        "\"" + canonical + "\"\n",
        "'" + canonical + "'",
        "\xE2\x80\x9C" + canonical + "\xE2\x80\x9D",
        "[\"legal\", \"winner\", \"thank\", \"year\", \"wave\", \"sausage\", \"worth\", "
        "\"useful\", "
        "\"legal\", \"winner\", \"thank\", \"yellow\"]",
        "Secret Recovery Phrase: " + canonical,
        "Recovery phrase (12 words):\n\"" + canonical + "\"\n",
        "\n  Seed:\n1. legal\n2. winner\n3. thank\n4. year\n5. wave\n6. sausage\n7. worth\n8. "
        "useful\n9. legal\n10. winner\n11. thank\n12. yellow\n",
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE(testing::PrintToString(form));
        RecoveryPhrase read{};
        Error error = readRecoveryPhrase(form, read);
        ASSERT_FALSE(error) << error.message;
        EXPECT_EQ(read.view(), canonical);
        EXPECT_EQ(read.words, 12u);
    }
}

// What is wrong is said by count or by position, never by a word; and nothing of the phrase is
// left behind in the result.
TEST_F(Bip39, RefusesWhatIsNoPhraseWithoutSayingAWordOfIt) {
    const std::string twelve =
        "legal winner thank year wave sausage worth useful legal winner thank yellow";
    const std::string twentyFour =
        "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount "
        "doctor acoustic avoid letter advice cage absurd amount doctor acoustic bless";
    const std::string counted =
        " words, expected the 12, 15, 18, 21 or 24 words of a recovery phrase";
    const std::string checksum =
        "the words fail their checksum: one of them is wrong, or two are swapped";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"an empty file", "", "no words" + counted.substr(6)},
        {"white space alone", " \n\t\r\n", "no words" + counted.substr(6)},
        {"one word", "legal", "1 word" + counted.substr(6)},
        {"11 words", twelve.substr(0, twelve.rfind(' ')), "11" + counted},
        {"13 words", twelve + " legal", "13" + counted},
        {"25 words", twentyFour + " zoo", "25" + counted},
        {"a word not in the list",
         "legal winner thank year wave sausage worth usefull legal winner thank yellow",
         "word 8 is not in the BIP-39 English word list"},
        {"a word cut short of four letters",
         "legal winner tha year wave sausage worth useful legal winner thank yellow",
         "word 3 is not in the BIP-39 English word list"},
        {"four letters that begin no word",
         "legl winner thank year wave sausage worth useful legal winner thank yellow",
         "word 1 is not in the BIP-39 English word list"},
        {"a word's first four letters and then others",
         "legally winner thank year wave sausage worth useful legal winner thank yellow",
         "word 1 is not in the BIP-39 English word list"},
        {"a word longer than any in the list",
         twelve.substr(0, twelve.rfind(' ')) + " yellowyellow",
         "word 12 is not in the BIP-39 English word list"},
        {"a letter outside ASCII",
         "legal winner thank year wave sausage worth useful legal winner th\xC3\xA4nk yellow",
         "word 11 is not English: Quillmere reads phrases of the BIP-39 English word list only"},
        {"a phrase in Japanese",
         "\xE3\x81\x82\xE3\x81\x84 \xE3\x81\x86\xE3\x81\x88 \xE3\x81\x82\xE3\x81\x84 "
         "\xE3\x81\x82\xE3\x81\x84 \xE3\x81\x86\xE3\x81\x88 \xE3\x81\x82\xE3\x81\x84 "
         "\xE3\x81\x82\xE3\x81\x84 \xE3\x81\x86\xE3\x81\x88 \xE3\x81\x82\xE3\x81\x84 "
         "\xE3\x81\x82\xE3\x81\x84 \xE3\x81\x86\xE3\x81\x88 \xE3\x81\x82\xE3\x81\x84",
         "word 1 is not English: Quillmere reads phrases of the BIP-39 English word list only"},
        {"a NUL after a word",
         std::string("legal winner thank year wave sausage worth useful legal winner thank "
                     "yellow\0\n",
                     77),
         "is UTF-16 text, not UTF-8: save it again as UTF-8"},
        {"bytes that are not UTF-8", twelve + " \xC3", "is not UTF-8 text"},
        {"a number run into a word",
         "legal winner thank year wave sausage worth useful legal winner 11thank yellow",
         "word 11 holds a digit, and the words of the list are letters alone"},
        {"two words joined by a hyphen",
         "legal winner thank year wave sausage-worth useful legal winner thank yellow zoo",
         "word 6 holds \"-\", and the words of the list are letters alone"},
        {"a grid's word mistyped is named by its number",
         "1. legal    7. worth\n2. winner   8. usefull\n3. thank    9. legal\n4. year    10. "
         "winner\n5. wave    11. thank\n6. sausage 12. yellow\n",
         "word 8 is not in the BIP-39 English word list"},
        {"a grid of 11 words and its numbers",
         "1 legal 2 winner 3 thank 4 year 5 wave 6 sausage 7 worth 8 useful 9 legal 10 winner 11 "
         "thank 12",
         "11" + counted},
        {"a note after the phrase is no label",
         "legal winner thank year wave sausage worth useful legal winner thank yellow\nsaved: "
         "today",
         "14" + counted},
        {"a label and a word not in the list",
         "Secret Recovery Phrase: legal winner thank year wave sausage worth useful legal winner "
         "thank yellw",
         "word 12 is not in the BIP-39 English word list"},
        {"the last word another",
         "legal winner thank year wave sausage worth useful legal winner thank zoo", checksum},
        {"two words swapped",
         "legal winner thank year wave sausage worth useful legal winner yellow thank", checksum},
        {"24 words, one wrong",
         "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount "
         "doctor acoustic avoid letter advice cage absurd amount doctor acoustic art",
         checksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryPhrase read{};
        std::fill(std::begin(read.text), std::end(read.text), 'x');
        Error error = readRecoveryPhrase(c.text, read);
        ASSERT_TRUE(error);
        EXPECT_EQ(error.message, c.message);
        for (const std::string& word : wordsOf(c.text)) {
            // A grid's numbers are no words of the phrase; the message may count as they do.
            bool number = std::all_of(word.begin(), word.end(),
                                      [](char ch) { return ch >= '0' && ch <= '9'; });
            if (number) continue;
            EXPECT_EQ(error.message.find(word), std::string::npos) << "the message shows " << word;
        }
        EXPECT_EQ(read.length, 0u);
        EXPECT_TRUE(std::all_of(std::begin(read.text), std::end(read.text), [](char ch) {
            return ch == 0;
        })) << "the result still holds text";
    }
}

// A phrase given where a file name is expected is told from a name, never shown.
TEST_F(Bip39, TellsAPhraseFromAFileName) {
    const std::string phrases[] = {
        "test test test test test test test test test test test junk",
        "legal winner thank year wave sausage worth usefull legal winner thank yellow",
        "LEGA winn than",
        "abandon ability",
    };
    for (const std::string& text : phrases) EXPECT_TRUE(looksLikePhrase(text)) << text;
    const std::string names[] = {
        "phrase.txt",
        "test",
        "/home/user/wallet/phrase.txt",
        "my wallet",
        "C:\\Users\\me\\seed.txt",
        "seed words.txt",
        "-",
        "",
    };
    for (const std::string& text : names) EXPECT_FALSE(looksLikePhrase(text)) << text;
}

}  // namespace
