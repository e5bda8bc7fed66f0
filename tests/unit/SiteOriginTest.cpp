#include "base/SiteAddress.h"
#include "base/Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane {
namespace {

constexpr char kLocalSite[] = "http://127.0.0.1:8000";
constexpr char kRemoteSite[] = "https://papers.example";

TEST(SiteOriginTest, OriginIsSchemeHostAndPort) {
  EXPECT_EQ(OriginOf("http://127.0.0.1:8000/library?x=1#top"), (Origin{"http", "127.0.0.1", 8000}));
  EXPECT_EQ(OriginOf("https://papers.example/a"), (Origin{"https", "papers.example", 443}));
  EXPECT_EQ(OriginOf("http://papers.example"), (Origin{"http", "papers.example", 80}));
}

TEST(SiteOriginTest, PortsMustMatch) {
  EXPECT_TRUE(HasSiteOrigin("http://127.0.0.1:8000/x", kLocalSite));
  EXPECT_FALSE(HasSiteOrigin("http://127.0.0.1:8001/x", kLocalSite));
  EXPECT_FALSE(HasSiteOrigin("http://127.0.0.1/x", kLocalSite));
  EXPECT_FALSE(HasSiteOrigin("https://papers.example:8443/", kRemoteSite));
}

TEST(SiteOriginTest, DefaultPortsAreTheSameAsNone) {
  EXPECT_TRUE(HasSiteOrigin("https://papers.example:443/library", kRemoteSite));
  EXPECT_TRUE(HasSiteOrigin("https://papers.example/", "https://papers.example:443"));
  EXPECT_TRUE(HasSiteOrigin("http://papers.example:80/", "http://papers.example"));
  // A default port belongs to its own scheme only.
  EXPECT_FALSE(HasSiteOrigin("http://papers.example:443/", kRemoteSite));
}

TEST(SiteOriginTest, SchemesMustMatch) {
  EXPECT_FALSE(HasSiteOrigin("http://papers.example/", kRemoteSite));
  EXPECT_FALSE(HasSiteOrigin("https://127.0.0.1:8000/", kLocalSite));
  EXPECT_TRUE(HasSiteOrigin("HTTPS://Papers.Example/x", kRemoteSite));
}

TEST(SiteOriginTest, LocalhostAndTheLoopbackAddressAreOneHost) {
  EXPECT_TRUE(HasSiteOrigin("http://localhost:8000/", kLocalSite));
  EXPECT_TRUE(HasSiteOrigin("http://127.0.0.1:8000/", "http://localhost:8000"));
  EXPECT_TRUE(HasSiteOrigin("http://LOCALHOST:8000/", kLocalSite));
  EXPECT_FALSE(HasSiteOrigin("http://localhost:8001/", kLocalSite));
  // Only those two: other loopback addresses and names are other hosts.
  EXPECT_FALSE(HasSiteOrigin("http://127.0.0.2:8000/", kLocalSite));
  EXPECT_FALSE(HasSiteOrigin("http://[::1]:8000/", kLocalSite));
  EXPECT_FALSE(HasSiteOrigin("http://localhost.:8000/", kLocalSite));
  EXPECT_FALSE(HasSiteOrigin("http://localhost:8000/", kRemoteSite));
}

TEST(SiteOriginTest, DocumentsWithoutANetworkOriginHaveNone) {
  for (const char* address :
       {"blob:http://127.0.0.1:8000/6c1b2f0e-7a7e-4b8e-9c55-1f0f3b0a2d11", "data:text/html,<p>x",
        "about:blank", "about:srcdoc", "file:///home/a/index.html", "file://127.0.0.1:8000/x",
        "javascript:alert(1)", "ftp://127.0.0.1:8000/", "ws://127.0.0.1:8000/",
        "orvane://127.0.0.1:8000/", "", "/relative/path", "127.0.0.1:8000"}) {
    EXPECT_EQ(OriginOf(address), std::nullopt) << address;
    EXPECT_FALSE(HasSiteOrigin(address, kLocalSite)) << address;
  }
}

TEST(SiteOriginTest, UserInformationDoesNotNameTheHost) {
  EXPECT_FALSE(HasSiteOrigin("http://127.0.0.1:8000@evil.example/", kLocalSite));
  EXPECT_TRUE(HasSiteOrigin("http://evil.example@127.0.0.1:8000/", kLocalSite));
}

TEST(SiteOriginTest, GarbageHasNoOrigin) {
  for (std::string address :
       {std::string("not a url"), std::string("http://"), std::string("http://:8000/"),
        std::string("http://127.0.0.1:99999/"), std::string("http://127.0.0.1:-1/"),
        std::string("http://127.0.0.1:8000\n/"), std::string("http://127.0.0.1:8000/\0x", 19),
        std::string("http://127.0.0.1%00.evil.example:8000/"), std::string("\xff\xfe://x"),
        std::string("%%%"), std::string(":::"), std::string("http://[::1/")}) {
    EXPECT_FALSE(HasSiteOrigin(address, kLocalSite)) << address;
  }
  // A site address that cannot be parsed matches nothing, not even itself.
  EXPECT_FALSE(HasSiteOrigin("not a url", "not a url"));
  EXPECT_FALSE(HasSiteOrigin("", ""));
}

TEST(SiteOriginTest, HugeAddressesAreReadWholeOrRefused) {
  std::string path(10 * 1024, 'a');
  EXPECT_TRUE(HasSiteOrigin(std::string(kLocalSite) + "/" + path, kLocalSite));
  EXPECT_FALSE(HasSiteOrigin("http://" + path + ":8000/", kLocalSite));
  EXPECT_FALSE(HasSiteOrigin(std::string(10 * 1024, ':'), kLocalSite));
}

TEST(SiteOriginTest, NavigationKeepsTheHostRule) {
  // The host rule is looser: ports, schemes and host-less addresses pass.
  EXPECT_TRUE(IsOnSite("http://127.0.0.1:8001/", kLocalSite));
  EXPECT_TRUE(IsOnSite("blob:http://evil.example/x", kLocalSite));
  EXPECT_TRUE(IsOnSite("http://papers.example:8080/", kRemoteSite));
}

TEST(SiteOriginTest, LocationOriginIsWrittenAsPagesReadIt) {
  EXPECT_EQ(LocationOrigin("http://127.0.0.1:8000/library?x#y"), "http://127.0.0.1:8000");
  EXPECT_EQ(LocationOrigin("http://localhost:8000/"), "http://localhost:8000");
  EXPECT_EQ(LocationOrigin("HTTPS://Papers.Example:443/a"), "https://papers.example");
  EXPECT_EQ(LocationOrigin("http://papers.example:80"), "http://papers.example");
  EXPECT_EQ(LocationOrigin("https://papers.example:80/"), "https://papers.example:80");
  EXPECT_EQ(LocationOrigin("http://[::1]:8000/"), "http://[::1]:8000");
  for (const char* address : {"about:blank", "data:text/html,x", "blob:http://127.0.0.1:8000/x",
                              "file:///tmp/x", "", "garbage"})
    EXPECT_EQ(LocationOrigin(address), std::nullopt) << address;
}

TEST(LogEscapedTextTest, ControlCharactersAreEscaped) {
  EXPECT_EQ(LogEscapedText("a\nb\rc\td\x1b[31m\x7f"), "a\\nb\\rc\\td\\x1b[31m\\x7f");
  EXPECT_EQ(LogEscapedText(std::string("a\0b", 3)), "a\\x00b");
  // Line separators and direction overrides could disguise a line as well.
  EXPECT_EQ(LogEscapedText("x\u2028y\u202ez\u0085"), "x\\u{2028}y\\u{202e}z\\u{0085}");
}

TEST(LogEscapedTextTest, ABackslashIsDoubledSoThatNoEscapeCanBeForged) {
  EXPECT_EQ(LogEscapedText("C:\\n"), "C:\\\\n");
  EXPECT_EQ(LogEscapedText("a\\\n"), "a\\\\\\n");
}

TEST(LogEscapedTextTest, OrdinaryTextIsUnchanged) {
  EXPECT_EQ(LogEscapedText("/home/u/Papers/x_y (2).pdf"), "/home/u/Papers/x_y (2).pdf");
  EXPECT_EQ(LogEscapedText("ééé — ⌥B 論文"), "ééé — ⌥B 論文");
}

TEST(ShortenedTextTest, TextIsCutToTheGivenNumberOfCharacters) {
  EXPECT_EQ(ShortenedText(std::string(300, 'z'), 200), std::string(200, 'z'));
  EXPECT_EQ(ShortenedText("ééééé", 3), "ééé");
  EXPECT_EQ(ShortenedText("\n\n\n\n", 2), "\n\n");
  EXPECT_EQ(ShortenedText("short", 200), "short");
  // A byte that is not UTF-8 counts as one character.
  EXPECT_EQ(ShortenedText("a\xff\xc3"
                          "b",
                          3),
            "a\xff\xc3");
}

TEST(LogEscapedTextTest, BytesThatAreNotUtf8AreEscapedOneByOne) {
  EXPECT_EQ(LogEscapedText("a\xff\xc3"), "a\\xff\\xc3");
  EXPECT_EQ(LogEscapedText("\xc3\xa9\xe2\x82"), "é\\xe2\\x82");
}

TEST(ValidUtf8Test, EverySequenceThatIsNotUtf8BecomesOneReplacementCharacter) {
  EXPECT_EQ(ValidUtf8("Grüße ✓"), "Grüße ✓");
  EXPECT_EQ(ValidUtf8("bad \xff summary"), "bad \xef\xbf\xbd summary");
  EXPECT_EQ(ValidUtf8("Caf\xe9"), "Caf\xef\xbf\xbd");
  EXPECT_EQ(ValidUtf8(""), "");
}

} // namespace
} // namespace orvane
