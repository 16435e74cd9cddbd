#include "phrase_commands.h"

#include <memory>

#include "check_command.h"
#include "commands.h"
#include "phrase_file.h"
#include "phrase_wallets.h"
#include "platform.h"
#include "secret.h"
#include "text.h"

namespace {

using SharedAccounts = std::shared_ptr<const SecretBuffer<PhraseAccounts>>;

// The accounts of the phrase in `file`, or the message that says why there are none. The phrase
// itself is wiped as soon as its accounts are made.
Error readAccounts(const std::string& file, SharedAccounts& out) {
    SecretBuffer<RecoveryPhrase> phrase(1);
    auto accounts = std::make_shared<SecretBuffer<PhraseAccounts>>(1);
    if (!phrase.ok(1) || !accounts->ok(1)) return makeError("out of memory");
    Error error = readPhraseFile(file, phrase[0]);
    if (!error) error = accountsOfPhrase(phrase[0], (*accounts)[0]);
    if (error) return wrapError("Failed to read the recovery phrase", error);
    out = std::move(accounts);
    return noError();
}

}  // namespace

int runNewMnemonic(const std::string& file, std::size_t words) {
    // An interrupt waits while the file is written, so that it is never left half written.
    platform::deferInterrupts();
    Error error = writeNewPhraseFile(file, words);
    if (platform::interruptPending() && error) platform::endByInterrupt();
    if (error) fatal("Failed to write the recovery phrase: " + error.message);
    platform::writeStdout(std::to_string(words) + "-word recovery phrase written to " +
                          shownPath(file) + "\n");
    platform::resumeInterrupts();
    return 0;
}

WalletBatch phraseBatchOrEnd(const std::string& file, std::uint32_t first, std::int32_t count) {
    SharedAccounts accounts;
    Error error = readAccounts(file, accounts);
    if (error) fatal(error.message);
    WalletBatch batch;
    batch.make = [accounts, first](std::int32_t wallets, const WalletSink& sink) {
        return createPhraseWallets((*accounts)[0], first, wallets, sink);
    };
    batch.described = accountsText(first, count, shownPath(file));
    return batch;
}

ExpectedAccounts phraseAccountsOrEnd(const std::string& file, std::uint32_t first) {
    SharedAccounts accounts;
    Error error = readAccounts(file, accounts);
    if (error) {
        platform::writeStderr(fatalLine(platform::localTimestamp(), error.message));
        platform::exitNow(kCannotCheck);
    }
    ExpectedAccounts expected;
    expected.first = first;
    expected.keyOf = [accounts](const secp256k1_context* context, std::uint32_t account,
                                std::uint8_t* key) {
        return !accountKey(context, (*accounts)[0], account, key);
    };
    return expected;
}
