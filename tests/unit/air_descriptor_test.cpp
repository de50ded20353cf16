/*
 * Feeds small XML documents and member paths to the AIR descriptor reader and compares what comes
 * back with tables of expected values. The first group reads a descriptor's bytes directly,
 * through a helper that also checks the return value against the failure text. The next groups go
 * through an AirPackage, which joins the root taken from the descriptor's path with the content
 * named in its XML. The last one fills in roots by hand and asks which package a path belongs to.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/air_descriptor.h"

namespace {

// Returns the content of one descriptor. The result must be 1 exactly when the failure text is
// empty; that is checked here, so the tables need no column for it.
std::string Read(const std::string &xml, std::string *failure) {
  std::string content;
  int read = ReadAirDescriptor((const unsigned char *)xml.data(), xml.size(), &content, failure);
  EXPECT_EQ(read, failure->empty() ? 1 : 0) << xml;
  return content;
}

// Each descriptor, and the content read or the start of the failure.
TEST(ReadAirDescriptor, Descriptors) {
  std::string deep = "<application><initialWindow>";
  // The seventy elements are never closed, so the text is malformed as well. The nesting failure
  // is the one expected, so it has to be raised while the elements open, before the end of the
  // input is reached.
  for (int i = 0; i < 70; ++i) deep += "<x>";
  // The padding alone is kAirDescriptorLimit bytes, so the tags push the whole over the limit. The
  // content stands before the padding, yet none of it may be returned.
  std::string large = "<application><initialWindow><content>a.swf</content></initialWindow>" +
                      std::string(kAirDescriptorLimit, ' ') + "</application>";
  struct Case {
    std::string xml;
    const char *content;
    const char *failure;
  } cases[] = {
      // Adobe's example: the content between newlines and spaces.
      {"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
       "<application xmlns=\"http://ns.adobe.com/air/application/2.7\">\n"
       "  <id>com.example.HelloWorld</id>\n  <initialWindow>\n    <title>Hello</title>\n"
       "    <content>\n      HelloWorld.swf\n    </content>\n  </initialWindow>\n</application>\n",
       "HelloWorld.swf", ""},
      {"<application xmlns=\"http://ns.adobe.com/air/application/33.1\"><initialWindow>"
       "<content>game.bin</content></initialWindow></application>",
       "game.bin", ""},
      {"<a:application xmlns:a=\"http://ns.adobe.com/air/application/1.0\"><a:initialWindow>"
       "<a:content>sub/main.swf</a:content></a:initialWindow></a:application>",
       "sub/main.swf", ""},
      // Only the content of /application/initialWindow counts, the first one.
      {"<application><other><content>no.swf</content></other><initialWindow><content>yes.swf</content>"
       "<content>later.swf</content></initialWindow></application>",
       "yes.swf", ""},
      {"<application><initialWindow><content>  </content></initialWindow></application>", "",
       "it names no /application/initialWindow/content"},
      {"<application><initialWindow><title>x</title></initialWindow></application>", "",
       "it names no /application/initialWindow/content"},
      {"<root><initialWindow><content>a.swf</content></initialWindow></root>", "",
       "it names no /application/initialWindow/content"},
      {"<application><initialWindow><content>a.swf</content></initialWindow>", "", "malformed at line 1: "},
      {"", "", "malformed at line 1: "},
      // A DTD without entities is read; with any entity, nothing is expanded.
      {"<!DOCTYPE application [<!ELEMENT application ANY>]><application><initialWindow><content>a.swf</content>"
       "</initialWindow></application>",
       "a.swf", ""},
      {"<!DOCTYPE application [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;\">]>"
       "<application><initialWindow><content>&lol2;</content></initialWindow></application>",
       "", "it declares entities"},
      {"<!DOCTYPE application [<!ENTITY file SYSTEM \"file:///etc/passwd\">]>"
       "<application><initialWindow><content>&file;</content></initialWindow></application>",
       "", "it declares entities"},
      {"<!DOCTYPE application SYSTEM \"http://example.com/x.dtd\"><application><initialWindow>"
       "<content>a.swf</content></initialWindow></application>",
       "a.swf", ""},
      {deep, "", "its elements nest too deep"},
      {large, "", "it is larger than 1 MiB"},
  };
  for (const Case &c : cases) {
    std::string failure;
    EXPECT_EQ(c.content, Read(c.xml, &failure)) << c.xml.substr(0, 200);
    EXPECT_EQ(0u, failure.find(c.failure)) << failure << " for " << c.xml.substr(0, 200);
    // An empty expected failure is found at position 0 of whatever text there is, so the check
    // above would pass with a failure set. This one demands that there be none.
    if (!*c.failure) EXPECT_EQ("", failure);
  }
}

// A descriptor's path is, or ends in, the whole "META-INF/AIR/application.xml" in exact case, and
// what stands before it is the root, final slash included. The folder is shorter:
// "Game.app/Contents/Resources/" gives "Game.app" and "captive/" gives "captive".
// "Payload/Game.app/" gives an empty folder and sets ios, but "Payload/a/b.app/", one level
// deeper, does not.
TEST(AirDescriptorRoot, MemberPaths) {
  struct Case {
    const char *path;
    int descriptor;
    const char *root, *folder;
    int ios;
  } cases[] = {
      {"META-INF/AIR/application.xml", 1, "", "", 0},
      {"assets/META-INF/AIR/application.xml", 1, "assets/", "", 0},
      {"Payload/Game.app/META-INF/AIR/application.xml", 1, "Payload/Game.app/", "", 1},
      {"Game.app/Contents/Resources/META-INF/AIR/application.xml", 1, "Game.app/Contents/Resources/", "Game.app", 0},
      {"games/Game.app/Contents/Resources/META-INF/AIR/application.xml", 1, "games/Game.app/Contents/Resources/",
       "games/Game.app", 0},
      {"captive/META-INF/AIR/application.xml", 1, "captive/", "captive", 0},
      {"Payload/a/b.app/META-INF/AIR/application.xml", 1, "Payload/a/b.app/", "Payload/a/b.app", 0},
      {"xMETA-INF/AIR/application.xml", 0, "", "", 0},
      {"META-INF/AIR/application.xml.bak", 0, "", "", 0},
      {"META-INF/application.xml", 0, "", "", 0},
      {"meta-inf/air/application.xml", 0, "", "", 0},
  };
  for (const Case &c : cases) {
    std::string root;
    ASSERT_EQ(c.descriptor, AirDescriptorRoot(c.path, &root)) << c.path;
    if (!c.descriptor) continue;
    EXPECT_EQ(c.root, root) << c.path;
    EXPECT_EQ(c.folder, AirPackageFolder(root)) << c.path;
    static const char kXml[] = "<application><initialWindow><content>game.bin</content></initialWindow></application>";
    AirPackage package;
    ReadAirPackage(&package, c.path, (const unsigned char *)kXml, sizeof kXml - 1);
    EXPECT_EQ(c.ios, package.ios) << c.path;
    EXPECT_EQ(std::string(c.root) + "game.bin", package.mainPath) << c.path;
  }
}

// The main movie's path made safe as members' are; an HTML page names none.
TEST(ReadAirPackage, MainPathAndNotes) {
  struct Case {
    const char *content;
    const char *mainPath;
  } cases[] = {
      {"game.bin", "assets/game.bin"},   {"./bin\\Main.swf", "assets/bin/Main.swf"},
      {"../../x.swf", "assets/x.swf"},   {"index.HTML", ""},
      {"page.htm", ""},
  };
  for (const Case &c : cases) {
    std::string xml = std::string("<application><initialWindow><content>") + c.content +
                      "</content></initialWindow></application>";
    AirPackage package;
    ReadAirPackage(&package, "assets/META-INF/AIR/application.xml", (const unsigned char *)xml.data(), xml.size());
    EXPECT_EQ(c.mainPath, package.mainPath) << c.content;
    // The note quotes the content as the descriptor wrote it, even where the path was changed or
    // left empty: "../../x.swf" becomes "assets/x.swf", but the note still holds "../../x.swf".
    EXPECT_NE(std::string::npos, AirPackageNote(&package, 1).find(c.content)) << AirPackageNote(&package, 1);
  }
  AirPackage broken;
  ReadAirPackage(&broken, "META-INF/AIR/application.xml", (const unsigned char *)"<application>", 13);
  EXPECT_EQ("", broken.mainPath);
  EXPECT_EQ(0u, AirPackageNote(&broken, 0).find("its AIR descriptor names no main movie: malformed"));
}

TEST(AirPackageOf, TheLongestRootThatHoldsThePath) {
  std::vector<AirPackage> packages(3);
  // The empty root is a prefix of any path and stands first, and the longest root stands before
  // the shorter "apps/". So neither the first match nor the last one gives the expected answers.
  packages[0].root = "";
  packages[1].root = "apps/One.app/Contents/Resources/";
  packages[2].root = "apps/";
  EXPECT_EQ(1, AirPackageOf(packages, "apps/One.app/Contents/Resources/game.swf"));
  EXPECT_EQ(2, AirPackageOf(packages, "apps/two.swf"));
  EXPECT_EQ(0, AirPackageOf(packages, "top.swf"));
  // Erasing moves the others down by one. With the empty root gone, "top.swf" lies under no root,
  // and the answer is -1.
  packages.erase(packages.begin());
  EXPECT_EQ(-1, AirPackageOf(packages, "top.swf"));
}

}  // namespace
