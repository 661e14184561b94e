// The local-image guard on a real folder tree with real links: only images
// whose real path lies inside the profiles folder are opened.
#include "image_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using shell::ImageRefusal;

namespace {

// The explicit length of 16 keeps the embedded zero bytes, which would otherwise end the literal
// early; 100 filler bytes follow, for 116 bytes in all.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + std::string(100, 'p');

// Creates any missing parent folders first, so each entry below can be written on its own.
void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Reads from the descriptor's current offset until end of file or an error.
std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Builds a fresh tree in a new temporary folder for each test, and deletes it afterwards.
class ImageGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the array must be writable.
    char tmpl[] = "/tmp/lumarion-image-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    docs = base / "Documents";
    root = docs / "LumarionBibleProfiles";
    write(root / "assets" / "bg.png", kPng);
    write(root / "assets" / "notes.txt", "plain text");
    // Has a .png name but not the image bytes.
    write(root / "assets" / "fake.png", "not an image at all");
    write(root / "profiles.json", "{}");
    write(docs / "secret.png", kPng);
    // Its name starts with the root folder's name, so only a component-wise comparison tells it
    // apart from root.
    write(docs / "LumarionBibleProfilesEvil" / "x.png", kPng);
    write(base / "elsewhere" / "x.png", kPng);
    // The relative target is resolved from assets: assets/../../secret.png lands on
    // docs/secret.png, outside root.
    fs::create_symlink("../../secret.png", root / "assets" / "out.png");
    fs::create_symlink("bg.png", root / "assets" / "in.png");
    // Links a folder inside root to the elsewhere folder, which is outside it.
    fs::create_symlink(base / "elsewhere", root / "linkdir");
    // Links a name inside root to a folder that is also inside root.
    fs::create_symlink(root / "assets", root / "alias");
    // A FIFO named like an image, to test files that are not regular.
    ASSERT_EQ(::mkfifo((root / "assets" / "pipe.png").c_str(), 0600), 0);
    // Gives a second spelling of root through a linked parent folder.
    fs::create_symlink(docs, base / "DocsLink");
  }
  // remove_all deletes the links themselves, never their targets.
  void TearDown() override { fs::remove_all(base); }

  std::string p(const fs::path& x) const { return x.string(); }

  fs::path base, docs, root;
};

}  // namespace

TEST_F(ImageGuard, ServesImagesInsideTheFolderAndRefusesEverythingElse) {
  struct Case {
    std::string path;
    bool ok;
    ImageRefusal refusal;
  };
  // The results show that a request must name root by its real path and contain no "..", even when
  // that ".." stays inside; doubled slashes and "." are accepted. The resolved target must also
  // lie in root and be a regular file. Missing entries inside root give NotFound, while fake.png
  // shows that a .png name alone is not enough.
  const std::vector<Case> cases = {
      {p(root / "assets" / "bg.png"), true, {}},
      {p(root) + "//assets/./bg.png", true, {}},
      {p(root / "assets" / "in.png"), true, {}},           // link inside the folder
      {p(root / "alias" / "bg.png"), true, {}},            // linked folder inside the folder
      {p(base / "DocsLink" / "LumarionBibleProfiles" / "assets" / "bg.png"), false, ImageRefusal::Forbidden},
      {p(root / "assets" / ".." / ".." / "secret.png"), false, ImageRefusal::Forbidden},
      {p(root / "assets" / ".." / "assets" / "bg.png"), false, ImageRefusal::Forbidden},
      {p(root / "assets" / "out.png"), false, ImageRefusal::Forbidden},     // link out
      {p(root / "linkdir" / "x.png"), false, ImageRefusal::Forbidden},      // linked folder out
      {p(root / "assets" / "pipe.png"), false, ImageRefusal::Forbidden},    // not a regular file
      {p(root / "assets"), false, ImageRefusal::Forbidden},
      {p(root), false, ImageRefusal::Forbidden},
      {p(docs / "secret.png"), false, ImageRefusal::Forbidden},
      {p(docs / "LumarionBibleProfilesEvil" / "x.png"), false, ImageRefusal::Forbidden},
      {"/etc/passwd", false, ImageRefusal::Forbidden},
      {"assets/bg.png", false, ImageRefusal::Forbidden},
      {"", false, ImageRefusal::Forbidden},
      {p(root / "assets" / "none.png"), false, ImageRefusal::NotFound},
      {p(root / "nofolder" / "none.png"), false, ImageRefusal::NotFound},
      {p(root / "assets" / "notes.txt"), false, ImageRefusal::NotImage},
      {p(root / "assets" / "fake.png"), false, ImageRefusal::NotImage},
      {p(root / "profiles.json"), false, ImageRefusal::NotImage},
  };
  for (const auto& c : cases) {
    auto r = shell::open_image_in(root, c.path);
    EXPECT_EQ(r.ok, c.ok) << c.path;
    if (!c.ok) {
      // The refusal kind is checked only for requests that should fail.
      EXPECT_EQ(r.refusal, c.refusal) << c.path;
    }
  }
  // A request reaching the folder by its real path through a linked parent works.
  auto via_real = shell::open_image_in(base / "DocsLink" / "LumarionBibleProfiles", p(root / "assets" / "bg.png"));
  // The root itself is resolved through links, so a request naming root by its real path matches.
  EXPECT_TRUE(via_real.ok);
}

TEST_F(ImageGuard, AnOpenedImageReadsTheFileAndKnowsItsType) {
  auto r = shell::open_image_in(root, p(root / "assets" / "in.png"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.file.mime(), "image/png");
  // All 116 bytes, zeros included.
  EXPECT_EQ(r.file.size(), kPng.size());
  EXPECT_EQ(read_fd(r.file.fd()), kPng);
}

TEST_F(ImageGuard, DecodesRequestAddressesIncludingEncodedDotDot) {
  // The page encodes the whole path as one segment, as the address helper does.
  const std::string bg = p(root / "assets" / "bg.png");
  const std::string address = shell::image_address("asset", bg);
  // rfind with position 0 checks that the address starts with the prefix.
  ASSERT_EQ(address.rfind("asset://localhost/", 0), 0u);
  // The tail keeps its leading "/", as a request path would.
  const std::string tail = address.substr(std::string("asset://localhost").size());
  EXPECT_EQ(shell::image_request_path(tail), bg);
  EXPECT_TRUE(shell::open_image_in(root, shell::image_request_path(tail)).ok);

  // "..%2f" reaches the handler undecoded; decoding must not let it out.
  for (std::string sneaky : {p(root / "assets") + "/..%2F..%2Fsecret.png", p(root / "assets") + "/%2E%2E/%2e%2e/secret.png",
                             "/" + shell::image_address("asset", p(root / "assets" / ".." / ".." / "secret.png")).substr(18)}) {
    const std::string decoded = shell::image_request_path(sneaky);
    auto r = shell::open_image_in(root, decoded);
    EXPECT_FALSE(r.ok) << sneaky;
    EXPECT_EQ(r.refusal, ImageRefusal::Forbidden) << sneaky;
  }
  // Query and fragment are not part of the path; odd names survive the round trip.
  EXPECT_EQ(shell::image_request_path("/a/b.png?x=1#y"), "/a/b.png");
  // A space, "#", "?" and "%" in the name must be encoded by the address helper and restored by
  // decoding.
  const std::string odd = p(root / "assets" / "my bg #1 ?%.png");
  write(odd, kPng);
  const std::string odd_tail = shell::image_address("asset", odd).substr(std::string("asset://localhost").size());
  EXPECT_EQ(shell::image_request_path(odd_tail), odd);
  EXPECT_TRUE(shell::open_image_in(root, shell::image_request_path(odd_tail)).ok);
}

TEST_F(ImageGuard, AllowedPathsIncludeMissingFilesInsideOnly) {
  EXPECT_TRUE(shell::image_path_allowed(root, p(root / "assets" / "bg.png")));
  // The check allows a path that does not exist yet, as long as it would lie inside root.
  EXPECT_TRUE(shell::image_path_allowed(root, p(root / "assets" / "later.png")));
  EXPECT_FALSE(shell::image_path_allowed(root, p(docs / "secret.png")));
  EXPECT_FALSE(shell::image_path_allowed(root, p(root / "assets" / "out.png")));
  EXPECT_FALSE(shell::image_path_allowed(root, p(root / ".." / "secret.png")));
}
