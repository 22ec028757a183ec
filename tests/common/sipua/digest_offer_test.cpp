// Which Digest challenges of a 401/407 we can answer (MD5, named or not),
// what the others are called in the log, and the received text with the
// others taken out, every other byte as it came.
#include <gtest/gtest.h>

#include <string>

#include "digest_offer.h"
#include "sip_text.h"

namespace {

const char kSha[] = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", algorithm=SHA-256\r\n";
const char kMd5[] = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", algorithm=MD5\r\n";
const char kBare[] = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n3\"\r\n";
const char kProxySha512[] =
    "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n4\", algorithm=SHA-512-256\r\n";

// Each value is a single challenge header value. It is answerable only when it is Digest, carries
// a nonce, and names no algorithm or names MD5 in any letter case. Because of this, md5 with qop
// passes, while MD5-sess and SHA-256 are refused.
TEST(DigestOffer, ChallengesWeCanAnswer) {
    struct Case {
        const char* value;
        bool answerable;
    } cases[] = {
        {"Digest realm=\"r\", nonce=\"n\"", true},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5", true},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=md5, qop=\"auth\"", true},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", false},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", false},
        {"Digest realm=\"r\"", false},  // no nonce
        {"Basic realm=\"r\"", false},
    };
    for (const Case& c : cases) {
        pl v;
        pl_set_str(&v, c.value);
        EXPECT_EQ(sipua::challenge_answerable(v), c.answerable) << c.value;
    }
}

// digest_offer reports three things. any is true for a 401 or 407 that has at least one challenge
// header. answerable is a message copy, or null when no challenge is answerable. refused joins the
// other challenges' algorithm names, or the scheme name, with ", " in header order: kProxySha512
// then kSha gives "SHA-512-256, SHA-256". A 200 carrying a challenge gives any false.
TEST(DigestOffer, SortsAResponsesChallenges) {
    struct Case {
        std::string code, headers;
        bool any, answerable;
        const char* refused;
    } cases[] = {
        {"401 Unauthorized", std::string(kSha) + kMd5, true, true, "SHA-256"},
        {"401 Unauthorized", std::string(kMd5) + kSha, true, true, "SHA-256"},
        {"401 Unauthorized", std::string(kSha) + kBare, true, true, "SHA-256"},
        {"401 Unauthorized", kSha, true, false, "SHA-256"},
        {"407 Proxy Authentication Required", std::string(kProxySha512) + kSha, true, false,
         "SHA-512-256, SHA-256"},
        {"401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", true, false, "Basic"},
        {"401 Unauthorized", "", false, false, ""},
        {"200 OK", kSha, false, false, ""},  // not a challenge response
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + "\n" + c.headers);
        Decoded d(response(c.code, c.headers));
        // An ASSERT here leaves the whole test, not only this case.
        ASSERT_NE(d.msg, nullptr);
        sipua::DigestOffer o = sipua::digest_offer(d.msg);
        EXPECT_EQ(o.any, c.any);
        EXPECT_EQ(o.answerable != nullptr, c.answerable);
        EXPECT_EQ(o.refused, c.refused);
        if (!o.answerable) continue;
        // The copy holds the answerable challenges alone.
        int n = 0;
        // Only WWW-Authenticate headers are counted. Answerable cases here are all 401s, and each
        // must keep exactly one challenge; kSha plus kBare keeps only kBare's.
        for (le* l = list_head(&o.answerable->hdrl); l; l = l->next) {
            auto* h = static_cast<const sip_hdr*>(l->data);
            if (h->id != SIP_HDR_WWW_AUTHENTICATE) continue;
            ++n;
            EXPECT_TRUE(sipua::challenge_answerable(h->val));
        }
        EXPECT_EQ(n, 1);
    }
}

// digest_strip returns true only when it removed something and an answerable challenge remains.
// With kSha plus kProxySha512 nothing would stay, so it returns false. Other headers keep their
// place: X-Mid stays between the challenges that remain.
TEST(DigestOffer, StripTakesOutOnlyTheChallengesWeCannotAnswer) {
    struct Case {
        std::string headers;
        bool stripped;
        std::string left;  // the headers after stripping
    } cases[] = {
        {std::string(kSha) + kMd5, true, kMd5},
        {std::string(kMd5) + kSha, true, kMd5},
        {std::string(kSha) + "X-Mid: 1\r\n" + kBare + kProxySha512, true,
         std::string("X-Mid: 1\r\n") + kBare},
        {kMd5, false, kMd5},                          // nothing to take out
        {std::string(kSha) + kProxySha512, false, ""},  // nothing would stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        Decoded d(response("401 Unauthorized", c.headers));
        ASSERT_NE(d.msg, nullptr);
        std::string out;
        // The raw received bytes, from mb->buf to mb->end, are rewritten into out. out is compared
        // only when stripping happened, and must then equal the response built from the remaining
        // headers.
        EXPECT_EQ(sipua::digest_strip(d.msg, d.msg->mb->buf, d.msg->mb->end, &out), c.stripped);
        if (c.stripped) {
            EXPECT_EQ(out, response("401 Unauthorized", c.left));
        }
    }
}

}  // namespace
