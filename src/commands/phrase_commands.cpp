#include "phrase_commands.h"

#include <memory>
#include <span>
#include <string>

#include "check_command.h"
#include "commands.h"
#include "ethereum.h"
#include "phrase_file.h"
#include "phrase_wallets.h"
#include "platform.h"
#include "secret.h"
#include "text.h"

namespace {

using SharedAccounts = std::shared_ptr<const SecretBuffer<PhraseAccounts>>;

// The passphrase of `source` into `out` ("" when none), asked `twice` when it is typed.
Error readPassphrase(const PhraseSource& source, bool twice, SecretBuffer<char>& out,
                     std::size_t& length) {
    length = 0;
    if (source.passphraseFile) {
        return readPassphraseFile(*source.passphraseFile, shownPath(*source.passphraseFile), out,
                                  length);
    }
    if (source.askPassphrase) return askPassphrase(twice, out, length);
    return noError();
}

// The accounts of `phrase` as `source` asks (its passphrase read here), or the error that says
// why there are none; `withPassphrase` whether one was used (an empty one is none).
Error accountsOf(const RecoveryPhrase& phrase, const PhraseSource& source, bool twice,
                 PhraseAccounts& out, bool& withPassphrase) {
    SecretBuffer<char> passphrase;
    std::size_t length = 0;
    Error error = readPassphrase(source, twice, passphrase, length);
    withPassphrase = length > 0;
    if (!error) error = accountsOfPhrase(phrase, {passphrase.data(), length}, source.path, out);
    return error;
}

// The accounts of the phrase of `source`, or the message that says why there are none. The phrase
// itself is wiped as soon as its accounts are made.
Error readAccounts(const PhraseSource& source, SharedAccounts& out, bool& withPassphrase) {
    SecretBuffer<RecoveryPhrase> phrase(1);
    auto accounts = std::make_shared<SecretBuffer<PhraseAccounts>>(1);
    if (!phrase.ok(1) || !accounts->ok(1)) return makeError("out of memory");
    Error error = source.file == "-"
                      ? readPhraseInput(phrase[0])
                      : readPhraseFile(source.file, shownPath(source.file), phrase[0]);
    if (!error) error = accountsOf(phrase[0], source, false, (*accounts)[0], withPassphrase);
    if (error) return wrapError("Failed to read the recovery phrase", error);
    out = std::move(accounts);
    return noError();
}

// What a report says the accounts are of: "the recovery phrase in FILE", and the passphrase and
// path when they are not the plain ones.
std::string describedSource(const PhraseSource& source, bool withPassphrase) {
    std::string text = source.file == "-" ? "the recovery phrase from standard input"
                                          : "the recovery phrase in " + shownPath(source.file);
    if (withPassphrase) text += " with its passphrase";
    if (source.path != AccountPath::Standard) {
        text += ", on the path " + std::string(pathPattern(source.path));
    }
    return text;
}

// The address of `account`, or an error.
Error addressOf(const secp256k1_context* context, const PhraseAccounts& accounts,
                std::uint32_t account, std::string& address) {
    SecretBuffer<std::uint8_t> key(32);
    if (!key.ok(32)) return makeError("out of memory");
    Error error = accountKey(context, accounts, account, key.data());
    if (error) return error;
    char text[kAddressTextLength];
    if (!deriveAddressText(context, key.data(), text)) {
        return makeError("an account key is not a valid secret");
    }
    address.assign(text, kAddressTextLength);
    return noError();
}

}  // namespace

int runNewMnemonic(const std::string& file, std::size_t words, const PhraseSource& source) {
    // The passphrase is asked before anything is written, so that a slip there leaves no file.
    SecretBuffer<char> passphrase;
    std::size_t passphraseLength = 0;
    Error error = readPassphrase(source, true, passphrase, passphraseLength);
    if (error) fatal("Failed to write the recovery phrase: " + error.message);
    SecretBuffer<RecoveryPhrase> phrase(1);
    SecretBuffer<PhraseAccounts> accounts(1);
    if (!phrase.ok(1) || !accounts.ok(1))
        fatal("Failed to write the recovery phrase: out of memory");

    // An interrupt waits while the file is written, so that it is either whole or absent.
    platform::deferInterrupts();
    error = writeNewPhraseFile(file, shownPath(file), words, phrase[0]);
    if (platform::interruptPending() && error) platform::endByInterrupt();
    if (error) fatal("Failed to write the recovery phrase: " + error.message);
    // From here the command is done, whatever comes: it ends as it would have without one.
    std::string said =
        std::to_string(words) + "-word recovery phrase written to " + shownPath(file) + "\n";
    error = accountsOfPhrase(phrase[0], {passphrase.data(), passphraseLength}, source.path,
                             accounts[0]);
    platform::secureWipe(phrase.data(), sizeof(RecoveryPhrase));
    std::string address;
    CurveContextResult made = newCurveContext();
    if (!error) error = made.error;
    if (!error) error = addressOf(made.context.get(), accounts[0], 0, address);
    if (error) {
        platform::writeStdout(said);
        fatal("Failed to show the first account of the new recovery phrase: " + error.message);
    }
    // The path of account 0: the pattern with its one "i" made 0.
    std::string_view pattern = pathPattern(source.path);
    std::size_t index = pattern.find('i');
    said += "Its first account (";
    said += pattern.substr(0, index);
    said += '0';
    said += pattern.substr(index + 1);
    if (passphraseLength > 0) said += ", with the passphrase";
    said += "): ";
    said += address;
    said += '\n';
    platform::writeStdout(said);
    return 0;
}

WalletBatch phraseBatchOrEnd(const PhraseSource& source, std::uint32_t first, std::int32_t count) {
    SharedAccounts accounts;
    bool withPassphrase = false;
    Error error = readAccounts(source, accounts, withPassphrase);
    if (error) fatal(error.message);
    WalletBatch batch;
    batch.make = [accounts, first](std::int32_t wallets, const WalletSink& sink) {
        return createPhraseWallets((*accounts)[0], first, wallets, sink);
    };
    batch.described = accountsText(first, count, describedSource(source, withPassphrase));
    return batch;
}

namespace {

// The keys of accounts `first` onwards, each made from the shared accounts when asked for.
ExpectedAccounts expectedAccounts(const SharedAccounts& accounts, std::uint32_t first) {
    ExpectedAccounts expected;
    expected.first = first;
    expected.keyOf = [accounts](const secp256k1_context* context, std::uint32_t account,
                                std::uint8_t* key) {
        return !accountKey(context, (*accounts)[0], account, key);
    };
    return expected;
}

}  // namespace

ExpectedAccounts phraseAccountsOrEnd(const PhraseSource& source, std::uint32_t first) {
    SharedAccounts accounts;
    bool withPassphrase = false;
    Error error = readAccounts(source, accounts, withPassphrase);
    if (error) {
        platform::writeStderr(fatalLine(platform::localTimestamp(), error.message));
        platform::exitNow(kCannotCheck);
    }
    return expectedAccounts(accounts, first);
}

ExpectedAccounts phraseKeysOrEnd(const PhraseSource& source, std::uint32_t first) {
    SharedAccounts accounts;
    bool withPassphrase = false;
    Error error = readAccounts(source, accounts, withPassphrase);
    if (error) fatal(error.message);
    return expectedAccounts(accounts, first);
}

int runAddresses(const PhraseSource& source, std::uint32_t first, std::int32_t count) {
    SharedAccounts accounts;
    bool withPassphrase = false;
    Error error = readAccounts(source, accounts, withPassphrase);
    if (error) fatal(error.message);
    // The batch's own pipeline, on every core and in order; only the addresses leave it, a chunk
    // at a time, so that a long list shows as it is made.
    bool outputFailed = false;
    std::string text;
    error =
        createPhraseWallets((*accounts)[0], first, count, [&](std::span<const WalletText> chunk) {
            text.clear();
            for (const WalletText& wallet : chunk) {
                text.append(wallet.address, kAddressTextLength);
                text += '\n';
            }
            platform::writeStdout(text);
            // Nobody reads what follows a failed write: the list stops there.
            outputFailed = !platform::outputFailure().empty();
            return outputFailed ? makeError("standard output failed") : noError();
        });
    if (error && !outputFailed) fatal("Failed to make the addresses: " + error.message);
    return 0;
}
