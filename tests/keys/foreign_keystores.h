// Keystore files that other tools wrote, with what they hold.
//
// ethers 6.17.0 (npm "ethers"), in node 20: encryptKeystoreJson({address, privateKey}, "ethers
// password", {scrypt: {N: 1024}}) for the two keys below (ethers writes "Crypto" with a capital C).
// Foundry's cast 1.7.1 (npm "@foundry-rs/cast-linux-amd64"): `cast wallet import imported -k DIR
// --unsafe-password "cast password" --private-key KEY` for the first key, and `cast wallet new DIR
// --unsafe-password "cast password"` for a key of its own, whose address `cast wallet address
// --keystore FILE` printed (cast writes no "address" field, and names the file by its id).
#pragma once

#include <string_view>

namespace fixtures {

// The definition's examples: one key, sealed once with PBKDF2 and once with scrypt (n=262144 with
// r=1, which RFC 7914's n < 2^(16r) would forbid; geth derives it, and so must we).
inline constexpr std::string_view kDefinitionPbkdf2 = R"({
    "crypto" : {
        "cipher" : "aes-128-ctr",
        "cipherparams" : { "iv" : "6087dab2f9fdbbfaddc31a909735c1e6" },
        "ciphertext" : "5318b4d5bcd28de64ee5559e671353e16f075ecae9f99c7a79a38af5f869aa46",
        "kdf" : "pbkdf2",
        "kdfparams" : {
            "c" : 262144,
            "dklen" : 32,
            "prf" : "hmac-sha256",
            "salt" : "ae3cd4e7013836a3df6bd7241b12db061dbe2c6785853cce422d148a624ce0bd"
        },
        "mac" : "517ead924a9d0dc3124507e3393d175ce3ff7c1e96529c6c555ce9e51205e9b2"
    },
    "id" : "3198bc9c-6672-5ab3-d995-4942343ae5b6",
    "version" : 3
})";
inline constexpr std::string_view kDefinitionScrypt = R"({
    "crypto" : {
        "cipher" : "aes-128-ctr",
        "cipherparams" : { "iv" : "83dbcc02d8ccb40e466191a123791e0e" },
        "ciphertext" : "d172bf743a674da9cdad04534d56926ef8358534d458fffccd4e6ad2fbde479c",
        "kdf" : "scrypt",
        "kdfparams" : {
            "dklen" : 32,
            "n" : 262144,
            "r" : 1,
            "p" : 8,
            "salt" : "ab0c7876052600dd703518d6fc3fe8984592145b591fc8fb5c6d43190334ba19"
        },
        "mac" : "2103ac29920d71da29f15d75b4a16dbe95cfd7ff8faea1056c33131d846e3097"
    },
    "id" : "3198bc9c-6672-5ab3-d995-4942343ae5b6",
    "version" : 3
})";
inline constexpr std::string_view kDefinitionKey =
    "7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d";

struct ForeignKeystore {
    std::string_view tool;
    std::string_view password;
    std::string_view text;
    std::string_view address;     // 40 lowercase hex digits
    std::string_view privateKey;  // empty where the tool drew the key itself
};

inline constexpr ForeignKeystore kForeignKeystores[] = {
    {"ethers", "ethers password",
     R"({"address":"2c7536e3605d9c16a7a3d7b1898e529396a65c23","id":"ba87c310-65a4-44a6-947a-540e5e585a27","version":3,"Crypto":{"cipher":"aes-128-ctr","cipherparams":{"iv":"a84039c8a8f553439fcc5b3e44b01212"},"ciphertext":"a17526d69f9f44b96c939b40b033c619d78dd498dae3549412ae06ad8139bcf0","kdf":"scrypt","kdfparams":{"salt":"fef70cd1468902c4b30016d003f461d190cbb7eca6a062c37da7650c1e705880","n":1024,"dklen":32,"p":1,"r":8},"mac":"521d48ef5703d6b5f3ac82f8fed91b652b263f0b67c16c9b9f1f5b030124a43d"}})",
     "2c7536e3605d9c16a7a3d7b1898e529396a65c23",
     "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"},
    {"ethers", "ethers password",
     R"({"address":"7e5f4552091a69125d5dfcb7b8c2659029395bdf","id":"e93d540d-874c-445f-8ec7-7081018d946a","version":3,"Crypto":{"cipher":"aes-128-ctr","cipherparams":{"iv":"5eb5c45ae58afe5ae4fa043107f375af"},"ciphertext":"b1889701daa805c045cf540ac73f278c30f35166f6b76e5afe765bf152f97925","kdf":"scrypt","kdfparams":{"salt":"5de07fd47f2ddc34d88854a6b49414f98842dff8d0ebc1f630b21cc1731f2dda","n":1024,"dklen":32,"p":1,"r":8},"mac":"53c8fd4d011e31dfa616c96912ffa5445ce18972d06ef5d2eb790ca486406403"}})",
     "7e5f4552091a69125d5dfcb7b8c2659029395bdf",
     "0000000000000000000000000000000000000000000000000000000000000001"},
    {"cast import", "cast password",
     R"({"crypto":{"cipher":"aes-128-ctr","cipherparams":{"iv":"e657ce8e85fd38a48fec8f4b7eeee2ab"},"ciphertext":"b526f72d7128c28d5db8ecce1fee90222a87ce903c4338891dcb684b63f44e5a","kdf":"scrypt","kdfparams":{"dklen":32,"n":8192,"p":1,"r":8,"salt":"9956d233ac0fd1121e5922dac4e1148d93718e004319433ad7001e83bd8fd462"},"mac":"37d9ef96970078db2ce5c20ae146e4f8c4cccd5a9406681e6423d9021769c638"},"id":"bb2b64b6-5f79-493f-a9fd-e4d5439cb674","version":3})",
     "2c7536e3605d9c16a7a3d7b1898e529396a65c23",
     "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"},
    {"cast new", "cast password",
     R"({"crypto":{"cipher":"aes-128-ctr","cipherparams":{"iv":"e42586d2a25af37b80a12c9aa647bf8b"},"ciphertext":"2760b6ab172eb1bb0667b12ad61f4c9ee77768a423a1867b882fedd28f5c59c1","kdf":"scrypt","kdfparams":{"dklen":32,"n":8192,"p":1,"r":8,"salt":"777b87404d06a4130103342eec8acbabc8b4290cd32e87a908702e8cf82b253f"},"mac":"651052814e814fb66526038d149b56d4d662a1e86f2c65802f1aeb4c79d5733c"},"id":"867df932-8f89-4cf0-8f19-f3a8ce34fddb","version":3})",
     "0ceaea0bcb5f4737178f8b4c08a34b36fa46d961", ""},
};

}  // namespace fixtures
