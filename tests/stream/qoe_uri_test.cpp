// Reference resolution of the stream adapter, checked against the worked
// examples of RFC 3986 (5.4.1 normal, 5.4.2 abnormal) and the forms HLS
// playlists on CDNs use.
#include <gtest/gtest.h>

#include "qoe_uri.h"

namespace {

struct Case {
    const char* pszReference;
    const char* pszTarget;
};

TEST(QoeUri, ResolvesTheExamplesOfTheStandard)
{
    const Case kCases[] = {
        // 5.4.1
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
        {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // 5.4.2
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
    };
    for (const Case& stCase : kCases) {
        EXPECT_EQ(stCase.pszTarget, qoe::ResolveReference("http://a/b/c/d;p?q", stCase.pszReference))
            << stCase.pszReference;
    }
}

TEST(QoeUri, KeepsPercentEncodingQueriesAndPorts)
{
    const std::string sBase = "https://cdn.example:8443/live/ch%201/index.m3u8?token=a%2Fb&x=1";
    const Case kCases[] = {
        {"seg%2001.ts", "https://cdn.example:8443/live/ch%201/seg%2001.ts"},
        {"seg1.ts?sig=%3D%3D", "https://cdn.example:8443/live/ch%201/seg1.ts?sig=%3D%3D"},
        {"../ch%202/index.m3u8", "https://cdn.example:8443/live/ch%202/index.m3u8"},
        {"//other.example/a.ts", "https://other.example/a.ts"},
        {"HTTP://Other.Example/A.ts", "HTTP://Other.Example/A.ts"},
    };
    for (const Case& stCase : kCases) {
        EXPECT_EQ(stCase.pszTarget, qoe::ResolveReference(sBase, stCase.pszReference)) << stCase.pszReference;
    }
    EXPECT_EQ("http", qoe::SchemeOf("HTTP://Other.Example/A.ts"));
    EXPECT_EQ("", qoe::SchemeOf("seg/1:2.ts"));
    EXPECT_EQ("file", qoe::SchemeOf("file:///etc/passwd"));
}

}  // namespace
