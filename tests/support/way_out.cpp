/*
 * Recognises the advice in a refusal message by its wording and carries it out on real files and
 * in a real shell. followWayOut tries its patterns in order, acts on the first that matches
 * through moveAway, putBack, a deletion or a shell command, and then runs the recover command if
 * the message names one. The User passed in carries the state from step to step: which files can
 * still be put back, what was done, and whether a batch was set aside.
 */
#include "way_out.h"

#ifndef _WIN32

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// A path as a message names it: absolute, or relative to where the user types.
std::string inWorkDir(const std::string& path, const User& user) {
    return path.starts_with("/") ? path : user.workDir + "/" + path;
}

// Files of the same name from different directories meet in `mine`, so later ones become name.2,
// name.3 and so on. Nothing is entered in putAway, so putBack cannot return a file moved here.
void moveAway(const std::string& path, User& user) {
    std::string from = inWorkDir(path, user);
    std::string to = user.mine + "/" + fs::path(from).filename().string();
    for (int n = 2; exists(to); ++n) {
        to = user.mine + "/" + fs::path(from).filename().string() + "." + std::to_string(n);
    }
    fs::rename(from, to);
    user.steps.push_back("moved " + path + " away");
}

// Puts back what the user had put away; false when it is gone for good.
bool putBack(const std::string& path, User& user) {
    std::string original = inWorkDir(path, user);
    auto found = user.putAway.find(original);
    // The lookup compares path text, so putAway's keys must be spelt as inWorkDir builds them. An
    // entry whose file has since vanished counts as gone.
    if (found == user.putAway.end() || !exists(found->second)) return false;
    fs::rename(found->second, original);
    user.putAway.erase(found);
    user.steps.push_back("put " + path + " back");
    return true;
}

}  // namespace

std::optional<std::string> commandAfter(const std::string& marker, const std::string& message) {
    std::size_t start = message.find(marker);
    if (start == std::string::npos) return std::nullopt;
    start += marker.size();
    std::size_t end = message.size();
    // The stops include a space, so the dot in "privateKeys.txt" does not cut the command short. A
    // stop that is not found gives npos, which min discards.
    for (std::string_view stop : {". ", "; ", "\n"}) end = std::min(end, message.find(stop, start));
    return message.substr(start, end - start);
}

// Defines a shell function named quillmere, so the command needs no change and its quoting is read
// by bash. The program's path stands in single quotes and so must not contain one.
ChildResult runAsTyped(const std::string& command, const User& user) {
    return runProgram("/bin/bash",
                      {"-c", "quillmere() { '" + user.program + "' \"$@\"; }\n" + command},
                      user.workDir);
}

FollowResult followWayOut(const std::string& message, User& user) {
    FollowResult result;
    std::smatch match;
    // A path ends at white space, a comma, a semicolon or a parenthesis, so the paths used in
    // tests must be free of these.
    const std::string path = R"(([^\s,;()]+))";
    auto found = [&](const std::string& pattern) {
        // Each search overwrites `match`, so its groups must be read before the next call of
        // found, including those inside setAside.
        return std::regex_search(message, match, std::regex(pattern));
    };
    auto setAside = [&] {
        // A set-aside command is preferred to a plain move, and its exit status decides whether
        // the batch counts as set aside.
        if (std::optional<std::string> command =
                commandAfter("set the stopped batch aside: run: ", message)) {
            user.steps.push_back("ran " + *command);
            ChildResult ran = runAsTyped(*command, user);
            user.setAside = ran.exitedWith(0);
            return user.setAside;
        }
        if (!found("set the stopped batch aside: move " + path + " to " + path) &&
            !found(path + ": not a commit record[^;]*; set it aside: move it to " + path)) {
            return false;
        }
        fs::rename(inWorkDir(match[1], user), inWorkDir(match[2], user));
        user.steps.push_back("set " + std::string(match[1]) + " aside");
        user.setAside = true;
        return true;
    };

    if (found(path + " and " + path + R"( are not the files it recorded there; move both away)")) {
        std::string second = match[2];
        moveAway(match[1], user);
        moveAway(second, user);
        result.understood = true;
    } else if (found(path + " and " + path + R"(, holding [^;]*, are missing; put them back)")) {
        std::string second = match[2];
        // Both files must come back. If the first returns and the second is gone, the first stays
        // where it was put and setting the batch aside is tried instead.
        result.understood = (putBack(match[1], user) && putBack(second, user)) || setAside();
    } else if (found(path + R"( is not the file it recorded there; move it away)")) {
        moveAway(match[1], user);
        result.understood = true;
    } else if (found(path +
                     R"(, (?:holding|which holds|the folder of)[^;]*, is missing; put it back)") ||
               found(path + R"( no longer holds [^;]*; put back the one that does)")) {
        result.understood = putBack(match[1], user) || setAside();
    } else if (found(R"(set it aside: move it to )")) {
        // Stands after the missing-file forms, which try putting the file back before they turn to
        // setAside themselves.
        result.understood = setAside();
    } else if (found("move both " + path + " and " + path + " away")) {
        std::string second = match[2];
        moveAway(match[1], user);
        moveAway(second, user);
        result.understood = true;
    } else if (found("remove " + path + R"( \(the file stays as)")) {
        fs::remove(inWorkDir(match[1], user));
        user.steps.push_back("removed " + std::string(match[1]));
        result.understood = true;
    } else if (found("put " + path + " back, or move " + path + " away too")) {
        std::string other = match[2];
        result.understood = putBack(match[1], user);
        // The message offers two ways; the other file is moved only when the first cannot be put
        // back.
        if (!result.understood) {
            moveAway(other, user);
            result.understood = true;
        }
    } else if (
        found(
            path +
            R"( has no privateKeys\.txt beside it; move it to where its private keys went, or delete it)")) {
        fs::remove(inWorkDir(match[1], user));
        user.steps.push_back("deleted " + std::string(match[1]));
        result.understood = true;
    } else if (found(R"(run: chmod 600 )")) {
        // As typed, quotes and all: the shell must read the path the message means.
        std::string command = *commandAfter("run: ", message);
        // The command stops at "; " or ". ", so a recover command later in the message is not run
        // here but at the end.
        ChildResult ran = runAsTyped(command, user);
        user.steps.push_back(command);
        result.understood = ran.exitedWith(0);
    } else if (found(R"(when Quillmere stopped; run: quillmere recover )")) {
        // The check's way out is the command alone.
        result.understood = true;
    } else if (found(R"(: )" + path + R"([^;]*; move it away)")) {
        // The loosest pattern comes last, since it also fits longer wordings that end in "; move
        // it away".
        moveAway(match[1], user);
        result.understood = true;
    }
    // Without an understood step the recover command is not tried, as the files are not yet as the
    // message asks.
    if (!result.understood) return result;
    if (std::optional<std::string> named = commandAfter("run: quillmere recover", message)) {
        std::string command = "quillmere recover" + *named;
        user.steps.push_back("ran " + command);
        ChildResult ran = runAsTyped(command, user);
        // An empty refusal means that the command succeeded, so a silent failure needs a text of
        // its own.
        if (!ran.exitedWith(0)) result.refusal = ran.err.empty() ? "(no message)" : ran.err;
    }
    return result;
}

#endif
