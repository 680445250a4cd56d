// The toolbar area's image cache: names by letter case, slash names through the vlt: protocol
// (served here by a stand-in of the protocol handler, which needs the agent), files of this
// machine as data: addresses, names that yield no picture, menu handles.
#include <gtest/gtest.h>

#include <fstream>

#include "com/strings.h"
#include "image_cache.h"
#include "inet/http.h"
#include "testsupport/home.h"

namespace {

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kIco("\0\0\1\0\1\0\x10\x10", 8);

class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    vlt::inet::register_scheme(u"vlt", [this](const std::u16string& url, std::string& body, std::u16string& type) -> HRESULT {
      requests.push_back(url);
      if (url.find(u"missing") != std::u16string::npos || url.find(u"nowhere") != std::u16string::npos)
        return INET_E_RESOURCE_NOT_FOUND;
      body = url.find(u"text") != std::u16string::npos ? std::string("not a picture") : kPng;
      type = u"image/png";
      return S_OK;
    });
    cache.AddRef();
  }
  void TearDown() override {
    cache.Release();
    vlt::inet::unregister_scheme(u"vlt");
  }
  static std::u16string File(const char* name, const std::string& bytes) {
    std::string path = vlt::test::home() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return vlt::from_utf8("file://" + path);
  }
  std::vector<std::u16string> requests;
  bars::ImageCache cache;
};

TEST_F(Images, EachNameLoadsOnceAndGetsTheNextIndex) {
  struct {
    std::u16string name;
    long index;
  } cases[] = {
      {u"vlt://{system}/images/feed.png", 0},
      {u"VLT://{SYSTEM}/IMAGES/FEED.PNG", 0},   // the same address in capitals: not loaded again
      {u"/{system}/images/other.png", 1},       // a slash name is a vlt: address
      {u"vlt://{system}/images/text.png", -1},  // no picture
      {u"vlt://{system}/images/missing.png", -1},
      {File("icon.ico", kIco), 2},              // a file of this machine
      {File("notes.txt", "plain text"), -1},
      {u"vlt://{system}/images/text.png", -1},  // asked again: tried again
      {u"/nowhere/at/all.ico", -1},
      {u"images/relative.ico", -1},             // neither kind of name
  };
  for (auto& c : cases) EXPECT_EQ(cache.AddImage(c.name), c.index) << vlt::to_utf8(c.name);
  EXPECT_EQ(requests, (std::vector<std::u16string>{u"vlt://{system}/images/feed.png", u"vlt://{system}/images/other.png",
                                                   u"vlt://{system}/images/text.png", u"vlt://{system}/images/missing.png",
                                                   u"vlt://{system}/images/text.png", u"vlt://nowhere/at/all.ico"}));
  EXPECT_EQ(cache.ImageAddress(0), u"vlt://{system}/images/feed.png");
  EXPECT_EQ(cache.ImageAddress(1), u"vlt://{system}/images/other.png");
  EXPECT_EQ(cache.ImageAddress(2), u"data:image/x-icon;base64,AAABAAEAEBA=");
  EXPECT_EQ(cache.ImageAddress(3), u"");

  // One menu handle per index, whoever asks; none for an index the cache does not hold.
  EXPECT_EQ(cache.MenuBitmap(1), cache.MenuBitmap(1));
  EXPECT_NE(cache.MenuBitmap(0), cache.MenuBitmap(1));
  EXPECT_EQ(cache.MenuBitmap(7), 0);

  // The last release empties it; a new life numbers from 0 again.
  cache.AddRef();
  EXPECT_EQ(cache.Release(), 1u);
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(cache.Release(), 0u);
  EXPECT_EQ(cache.Count(), 0u);
  cache.AddRef();
  EXPECT_EQ(cache.AddImage(u"/{system}/images/other.png"), 0);
}

TEST(PictureType, FirstBytesNameTheKind) {
  struct {
    std::string bytes;
    const char* type;
  } cases[] = {{kIco, "image/x-icon"}, {kPng, "image/png"}, {"GIF89a..", "image/gif"}, {"\xFF\xD8\xFF\xE0", "image/jpeg"},
               {std::string("\0\0\1\0\0\0", 6), ""},  // an icon directory of no images
               {"<svg/>", ""}, {"", ""}};
  for (auto& c : cases) EXPECT_EQ(bars::PictureType(c.bytes), c.type);
}

}  // namespace
