// The accounts of a recovery phrase as a batch: the well-known development phrase's published
// accounts, whole batches in order from any first account on any number of workers, the last
// account, and an account without a key, which stops the batch rather than shifting its lines.
#include "phrase_wallets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ethereum.h"
#include "hex.h"
#include "hmac.h"
#include "workers.h"

namespace {

// Hardhat's and Anvil's development phrase, whose first accounts every Ethereum developer knows.
const std::string kDevelopmentPhrase =
    "test test test test test test test test test test test junk";

struct Account {
    std::string address;
    std::string privateKey;
};
const Account kDevelopmentAccounts[] = {
    {"0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266",
     "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80"},
    {"0x70997970C51812dc3A010C7d01b50e0d17dc79C8",
     "59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d"},
    {"0x3C44CdDdB6a900fa2b585dd299e03d12FA4293BC",
     "5de4111afa1a4b94908f83103eb1f1706367c2e68ca870fc3fb9a804cdab365a"},
};

struct Collected {
    std::vector<Account> wallets;
    std::vector<std::size_t> chunkSizes;
};

WalletSink collectInto(Collected& collected) {
    return [&collected](std::span<const WalletText> chunk) {
        collected.chunkSizes.push_back(chunk.size());
        for (const WalletText& wallet : chunk) {
            collected.wallets.push_back({std::string(wallet.address, sizeof wallet.address),
                                         std::string(wallet.privateKey, sizeof wallet.privateKey)});
        }
        return noError();
    };
}

class PhraseWallets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(startSodium());
        RecoveryPhrase phrase{};
        ASSERT_FALSE(readRecoveryPhrase(kDevelopmentPhrase, phrase));
        Error error = accountsOfPhrase(phrase, "", AccountPath::Standard, accounts);
        ASSERT_FALSE(error) << error.message;
        CurveContextResult made = newCurveContext();
        ASSERT_FALSE(made.error);
        context = std::move(made.context);
    }

    // Account `index` made alone, as the check makes it.
    Account alone(std::uint32_t index) {
        std::uint8_t key[32];
        Error error = accountKey(context.get(), accounts, index, key);
        EXPECT_FALSE(error) << error.message;
        PrivateKey copy;
        std::copy(key, key + 32, copy.begin());
        WalletResult wallet = walletFromPrivateKey(copy);
        EXPECT_FALSE(wallet.error) << wallet.error.message;
        return {wallet.wallet.address, wallet.wallet.privateKey};
    }

    PhraseAccounts accounts{};
    CurveContext context;
};

TEST_F(PhraseWallets, TheDevelopmentPhraseGivesItsPublishedAccounts) {
    Collected collected;
    ASSERT_FALSE(createPhraseWallets(accounts, 0, 3, collectInto(collected)));
    ASSERT_EQ(collected.wallets.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(collected.wallets[i].address, kDevelopmentAccounts[i].address);
        EXPECT_EQ(collected.wallets[i].privateKey, kDevelopmentAccounts[i].privateKey);
    }
    // From a first account on, the same accounts.
    Collected later;
    ASSERT_FALSE(createPhraseWallets(accounts, 2, 1, collectInto(later)));
    ASSERT_EQ(later.wallets.size(), 1u);
    EXPECT_EQ(later.wallets[0].address, kDevelopmentAccounts[2].address);
}

// Every path and passphrase as ethers v6 derives them. The addresses were computed once with
// ethers 6 (Mnemonic.fromPhrase(phrase, passphrase) and HDNodeWallet.fromMnemonic(mnemonic, path),
// in a scratch folder outside this tree); the passphrase "Ünïcödé ﬁ パスワード" is in composed
// form, a ligature and kana, so that it counts only in its NFKD form.
TEST(PhraseAccountPaths, MatchEthersOnEveryPathWithAndWithoutAPassphrase) {
    ASSERT_FALSE(startSodium());
    const std::string trezorPhrase =
        "legal winner thank year wave sausage worth useful legal winner thank yellow";
    const std::string nonAscii =
        "\xC3\x9C"
        "n"
        "\xC3\xAF"
        "c"
        "\xC3\xB6"
        "d"
        "\xC3\xA9 \xEF\xAC\x81 "
        "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89";
    struct Case {
        std::string phrase;
        std::string passphrase;
        AccountPath path;
        std::uint32_t account;
        std::string address;
    };
    const Case cases[] = {
        {kDevelopmentPhrase, "", AccountPath::Standard, 0,
         "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"},
        {kDevelopmentPhrase, "", AccountPath::Standard, 2147483647,
         "0x9d90537E6c8631CF4cBf3F3049519844027a3d68"},
        {kDevelopmentPhrase, "", AccountPath::LedgerLive, 0,
         "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"},
        {kDevelopmentPhrase, "", AccountPath::LedgerLive, 1,
         "0x8C8d35429F74ec245F8Ef2f4Fd1e551cFF97d650"},
        {kDevelopmentPhrase, "", AccountPath::LedgerLive, 2147483647,
         "0xAF49234b7ab4341cDe3b924F949dBF6240216E6D"},
        {kDevelopmentPhrase, "", AccountPath::LedgerLegacy, 0,
         "0x1e59ce931B4CFea3fe4B875411e280e173cB7A9C"},
        {kDevelopmentPhrase, "", AccountPath::LedgerLegacy, 1,
         "0xc89D42189f0450C2b2c3c61f58Ec5d628176A1E7"},
        {kDevelopmentPhrase, "", AccountPath::LedgerLegacy, 2147483647,
         "0x3e5a3A44bC5e5052dC70259559844773e5861745"},
        {trezorPhrase, "TREZOR", AccountPath::Standard, 0,
         "0x6006ef1944FB519A746d00cDAf715Cbd27a5a008"},
        {trezorPhrase, "TREZOR", AccountPath::Standard, 1,
         "0xA5Cd5A7a353DAD72643512f25F395eC1857Bc1CA"},
        {kDevelopmentPhrase, "TREZOR", AccountPath::LedgerLegacy, 5,
         "0xF1996c75E78669f2b5FDEF6264DB89aFA6caCA9d"},
        {kDevelopmentPhrase, nonAscii, AccountPath::Standard, 0,
         "0x14a01d82e7ebEA7160c020f8d1f61d0e5480a882"},
        {kDevelopmentPhrase, nonAscii, AccountPath::Standard, 1,
         "0x5b804D3b4799FC5e8029cB14D4A9ceaf557CD008"},
        {kDevelopmentPhrase, nonAscii, AccountPath::LedgerLive, 3,
         "0x25F810c75B9B5388e934024D83a08838078210fB"},
    };
    CurveContextResult made = newCurveContext();
    ASSERT_FALSE(made.error);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pathName(c.path)) + " " + std::to_string(c.account) + " " +
                     c.address);
        RecoveryPhrase phrase{};
        ASSERT_FALSE(readRecoveryPhrase(c.phrase, phrase));
        PhraseAccounts accounts{};
        Error error = accountsOfPhrase(phrase, c.passphrase, c.path, accounts);
        ASSERT_FALSE(error) << error.message;
        std::uint8_t key[32];
        ASSERT_FALSE(accountKey(made.context.get(), accounts, c.account, key));
        char address[kAddressTextLength];
        ASSERT_TRUE(deriveAddressText(made.context.get(), key, address));
        EXPECT_EQ(std::string(address, kAddressTextLength), c.address);
    }
    // A passphrase that is not UTF-8 makes no accounts.
    RecoveryPhrase phrase{};
    ASSERT_FALSE(readRecoveryPhrase(kDevelopmentPhrase, phrase));
    PhraseAccounts accounts{};
    EXPECT_EQ(accountsOfPhrase(phrase, "\xFF", AccountPath::Standard, accounts).message,
              "the passphrase: is not UTF-8 text");
}

// Line j is account first + j, whatever the workers and wherever the chunks end; chunks come whole
// and in order, as a random batch's do.
TEST_F(PhraseWallets, LineJIsAccountFirstPlusJForAnyNumberOfWorkers) {
    struct Case {
        std::uint32_t first;
        std::int32_t count;
        unsigned workers;
    };
    const Case cases[] = {
        {0, 1, 1},
        {0, static_cast<std::int32_t>(kWalletChunkSize), 2},
        {1000, static_cast<std::int32_t>(3 * kWalletChunkSize + 7), 4},
        {5, static_cast<std::int32_t>(2 * kWalletChunkSize + 1), 1},
        // The last accounts there are.
        {static_cast<std::uint32_t>(kAccountLimit - kWalletChunkSize - 3),
         static_cast<std::int32_t>(kWalletChunkSize + 3), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "accounts " << c.first << " on, " << c.count << ", "
                                        << c.workers << " workers");
        Collected collected;
        ASSERT_FALSE(
            createPhraseWallets(accounts, c.first, c.count, collectInto(collected), c.workers));
        ASSERT_EQ(collected.wallets.size(), static_cast<std::size_t>(c.count));
        for (std::size_t i = 0; i + 1 < collected.chunkSizes.size(); ++i) {
            EXPECT_EQ(collected.chunkSizes[i], kWalletChunkSize);
        }
        // Every line of a small batch; the edges of chunks and a spread of others in a large one.
        for (std::size_t j = 0; j < collected.wallets.size(); ++j) {
            bool edge = j % kWalletChunkSize < 2 || j % kWalletChunkSize > kWalletChunkSize - 3;
            if (!edge && j % 97 != 0) continue;
            Account expected = alone(c.first + static_cast<std::uint32_t>(j));
            ASSERT_EQ(collected.wallets[j].privateKey, expected.privateKey) << "line " << j;
            ASSERT_EQ(collected.wallets[j].address, expected.address) << "line " << j;
        }
    }
}

TEST_F(PhraseWallets, NothingForNoAccountsAndNothingPastTheLast) {
    Collected collected;
    EXPECT_FALSE(createPhraseWallets(accounts, 0, 0, collectInto(collected)));
    EXPECT_FALSE(createPhraseWallets(accounts, 7, -3, collectInto(collected)));
    Error error = createPhraseWallets(accounts, static_cast<std::uint32_t>(kAccountLimit - 2), 3,
                                      collectInto(collected));
    EXPECT_EQ(error.message, "accounts past 2147483647 do not exist");
    EXPECT_TRUE(collected.chunkSizes.empty());
}

// An account without a key (IL >= n, made so through the seam) stops the batch with an error that
// names it; no other account takes its line.
std::uint32_t invalidAccount = 0;
void invalidLeftHalf(hd_keys::testing::Step step, std::uint32_t index, std::uint8_t* leftHalf) {
    if (step == hd_keys::testing::Step::Child && index == invalidAccount) {
        std::fill(leftHalf, leftHalf + 32, 0xff);
    }
}

TEST_F(PhraseWallets, AnAccountWithoutAKeyStopsTheBatch) {
    for (unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        invalidAccount = static_cast<std::uint32_t>(2 * kWalletChunkSize + 5);
        hd_keys::testing::replaceLeftHalfHook(invalidLeftHalf);
        Collected collected;
        Error error =
            createPhraseWallets(accounts, 0, static_cast<std::int32_t>(5 * kWalletChunkSize),
                                collectInto(collected), workers);
        hd_keys::testing::replaceLeftHalfHook(nullptr);
        EXPECT_EQ(error.message,
                  "account 2053 of the recovery phrase has no private key (BIP-32 finds none for "
                  "about one index in 2^127); store the accounts before it and those after it in "
                  "two batches");
        // Only whole chunks before it reached the sink, each line still its own account.
        EXPECT_LE(collected.wallets.size(), 2 * kWalletChunkSize);
        for (std::size_t j = 0; j < collected.wallets.size(); j += 511) {
            EXPECT_EQ(collected.wallets[j].privateKey,
                      alone(static_cast<std::uint32_t>(j)).privateKey);
        }
    }
}

TEST_F(PhraseWallets, AnErrorOfTheSinkComesBackUnchanged) {
    int chunks = 0;
    Error error = createPhraseWallets(
        accounts, 0, static_cast<std::int32_t>(4 * kWalletChunkSize),
        [&](std::span<const WalletText>) {
            return ++chunks == 2 ? makeError("write /x/privateKeys.txt: No space left on device")
                                 : noError();
        },
        2);
    EXPECT_EQ(error.message, "write /x/privateKeys.txt: No space left on device");
    EXPECT_EQ(chunks, 2);
}

TEST(AccountsText, NamesTheAccountsAndTheFile) {
    EXPECT_EQ(accountsText(0, 1000, "the recovery phrase in /v/phrase.txt"),
              " (accounts 0 to 999 of the recovery phrase in /v/phrase.txt)");
    EXPECT_EQ(accountsText(7, 1, "the recovery phrase in p"),
              " (account 7 of the recovery phrase in p)");
    EXPECT_EQ(accountsText(5, 0, "the recovery phrase in p"),
              " (no account of the recovery phrase in p)");
    EXPECT_EQ(accountsText(2147483000, 648, "the recovery phrase in p"),
              " (accounts 2147483000 to 2147483647 of the recovery phrase in p)");
}

}  // namespace
