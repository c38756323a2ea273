// The first key and signature of the NIST CAVS FIPS 186-3 verification responses for
// L = 1024, N = 160 with SHA-1 (tests/data/dsa/FIPS_186_3_SigVer.rsp), shared by the DSA
// tests.
#pragma once

namespace cavs_key {

inline constexpr char kP[] =
    "dc5bf3a88b2d99e4c95cdd7a0501cc38630d425cf5c390af3429cff1f35147b795caea923f0d3577158f8a0c89dabd1962c2c453"
    "306b5d"
    "70cacfb01430aceb54e5a5fa6f9340d3bd2da612fceeb76b0ec1ebfae635a56ab141b108e00dc76eefe2edd0c514c21c457457c3"
    "9065db"
    "a9d0ecb7569c247172d8438ad2827b60435b";
inline constexpr char kQ[] = "e956602b83d195dbe945b3ac702fc61f81571f1d";
inline constexpr char kG[] =
    "d7eb9ca20a3c7a079606bafc4c9261ccaba303a5dc9fe9953f197dfe548c234895baa77f441ee6a2d97b909cbbd26ff7b869d24c"
    "ae51b5"
    "c6edb127a4b5d75cd8b46608bfa148249dffdb59807c5d7dde3fe3080ca3a2d28312142becb1fa8e24003e21c7287108174b95d5"
    "bc711e"
    "1c8d9b1076784f5dc37a964a5e51390da713";
inline constexpr char kX[] = "1d93010c29ecfc432188942f46f19f44f0e1bb5d";
inline constexpr char kY[] =
    "6240ea0647117c38fe705106d56db578f3e10130928452d4f3587881b8a2bc6873a8befc3237f20914e2a91c7f07a928ee22adee"
    "d23d74"
    "ab7f82ea11f70497e578f7a9b4cbd6f10226222b0b4da2ea1e49813d6bb9882fbf675c0846bb80cc891857b89b0ef1beb6cce337"
    "8a9aab"
    "5d66ad4cb9277cf447dfe1e64434749432fb";
inline constexpr char kMsg[] =
    "0fe1bfee500bdb76026099b1d37553f6bdfe48c82094ef98cb309dd777330bedfaa2f94c823ef74ef4074b50d8706041ac0e371c"
    "7c22dc"
    "f70263b8d60e17a86c7c379cfda8f22469e0df9d49d59439fc99891873628fff25dda5fac5ac794e948babdde968143ba05f1128"
    "f34fda"
    "d5875edc4cd71c6c24ba2060ffbd439ce2b3";
inline constexpr char kR[] = "b5af307867fb8b54390013cc67020ddf1f2c0b81";
inline constexpr char kS[] = "620d3b22ab5031440c3e35eab6f481298f9e9f08";

// DER of INTEGER with the given content octets (hex), and of the pair.
// The DER form of (R, S).
inline constexpr char kSig[] =
    "302d021500b5af307867fb8b54390013cc67020ddf1f2c0b810214620d3b22ab5031440c3e35eab6f481298f9e9f08";

}  // namespace cavs_key
