// Writes the seed corpus of every fuzz target: <folder>/<target>/<seed>, built from the stand-in
// service's own replies (each site's shape) and the texts the unit tests use.
//
//   fuzz_seeds build-fuzz/seeds
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "net/decode.h"
#include "resolve/sample_link.h"
#include "service/form.h"
#include "tools/standin/gzip.h"
#include "tools/standin/media.h"
#include "tools/standin/replies.h"
#include "tools/standin/sites.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;  // "...\0..."s keeps the zero bytes that separate parts

const std::string kQuoteWord = "#\xD2\xFD\xBA\xC5";  // #引号

// Writes each seed to root/target/name, making the target folder first, and counts the writes so
// main can report the total.
class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

  // The target becomes a folder and the name a file in it, so writing the same target and name
  // twice leaves only the second content. Binary mode with an explicit size keeps zero bytes and
  // high bytes as given. The unnamed stream closes at the end of the statement.
  void write(std::string_view target, std::string_view name, std::string_view bytes) {
    const fs::path folder = root_ / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ++written_;
  }
  int written() const { return written_; }

 private:
  fs::path root_;
  int written_ = 0;
};

// Copies the UTF-8 text into net::Bytes so net::utf8_to_gbk can convert it for the json_document
// seeds.
std::string to_gbk(std::string_view utf8) {
  return net::utf8_to_gbk(net::Bytes(utf8.begin(), utf8.end()));
}

void reply_seeds(SeedWriter& out) {
  for (const auto& site : standin::kServiceSites) {
    const std::string json = standin::reply_json(site.shape, standin::default_reply(site));
    const std::string name(site.name);
    out.write("gzip_decode", name, standin::gzip_compress(json));
    out.write("utf8_to_gbk", name, json);
    out.write("json_document", name, to_gbk(json));
  }
  // The first site's reply is switched to list form and given a second video, then written in the
  // single shape, so json_document also sees a video list.
  standin::SiteReply as_list = standin::default_reply(standin::kServiceSites[0]);
  as_list.video_as_list = true;
  as_list.videos.push_back(standin::media_url("/video/kuaishou/2.mp4"));
  const std::string list_json = standin::reply_json(standin::ReplyShape::single, as_list);
  out.write("json_document", "kuaishou_video_list", to_gbk(list_json));

  const std::string refused =
      standin::error_json(403, "\xE7\xAD\xBE\xE5\x90\x8D\xE9\x94\x99\xE8\xAF\xAF");  // 签名错误
  // The same error reply is seeded as GBK JSON here and gzipped below, so both readers see the
  // error shape.
  out.write("json_document", "refused", to_gbk(refused));
  out.write("json_document", "not_json", standin::not_json_body());
  out.write("gzip_decode", "refused", standin::gzip_compress(refused));
  // A zlib-wrapped stream, without the gzip header bytes, reaches inflate_body's non-gzip path.
  out.write("gzip_decode", "zlib", standin::zlib_compress(list_json));
  out.write("gzip_decode", "not_gzip", standin::not_json_body());
  const std::string packed = standin::gzip_compress(list_json);
  // Half of a gzip stream; the gzip_decode target requires its output to be a prefix of the whole
  // stream's output.
  out.write("gzip_decode", "cut_short", packed.substr(0, packed.size() / 2));
  // More than one 8192-byte chunk of compressed input, so the fuzzer works on chunk borders.
  out.write("gzip_decode", "video_bytes", standin::gzip_compress(standin::pattern_bytes(20000)));
}

void text_seeds(SeedWriter& out) {
  out.write("utf8_to_gbk", "download_done",
            "\xE8\xA7\x86\xE9\xA2\x91\xE5\xB7\xB2\xE7\xBB\x8F\xE4\xB8\x8B"
            "\xE8\xBD\xBD\xE6\x88\x90\xE5\x8A\x9F");              // 视频已经下载成功
  out.write("utf8_to_gbk", "outside_gbk", "a\xF0\x9F\x98\x80z");  // an emoji
  out.write("utf8_to_gbk", "byte_order_mark", "\xEF\xBB\xBFok");
  out.write("utf8_to_gbk", "malformed", "\xC3\x28\xE2\x82\xF0\x80\x80\x80\xED\xA0\x80");
  // Without the s suffix the literal would be measured up to its first zero byte, so "ab\0cd"
  // would be written as the 2 bytes "ab" instead of 5.
  out.write("utf8_to_gbk", "zero_inside", "ab\0cd"s);

  // First byte: bit 0 keep_safe, bit 1 as_utf8.
  out.write("encode", "share_link", "\x01"s + std::string(resolve::kSampleShareLink));
  // The literal is split after the option byte because a hex escape takes every hex digit that
  // follows: "\x01a" would be one byte, 0x1A. The same split is used below wherever a letter a to
  // f or a digit follows an escape.
  out.write("encode", "safe_bytes",
            "\x01"
            "a b/c-d.e_f~+");
  // Option byte 0 clears both bits, so neither keep_safe nor as_utf8 applies.
  out.write("encode", "all_encoded",
            "\x00"
            "A1\x0A"s);
  // Option byte 3 sets both keep_safe and as_utf8.
  out.write("encode", "chinese_as_utf8", "\x03\xD6\xD0");  // 中
  out.write("encode", "proxy_credentials", "\x01user:p\xC3\xA4ss");

  // Address, URL, no_proxy list, host.
  out.write("outbound", "mapped_loopback",
            "::ffff:127.0.0.1\0http://v.douyin.com:6379/\0.douyin.com,10.0.0.0/8\0v.douyin.com"s);
  // The no_proxy list here is exactly "*", which the outbound target leaves out of its check that
  // adding an entry never loses a match.
  out.write("outbound", "sixtofour", "2002:c0a8:101::1\0https://u@127.0.0.1/\0*\0[::1]"s);

  // Option byte (bit 0 ignore case, the rest the start), old, new, text, front, back.
  out.write("cookies", "new_wins",
            "\x02"
            "a=1; b=2\0b=3; c=4\0Set-Cookie: a=b; path=/\0Set-Cookie:\0;"s);
  // The parts, split at zero bytes, are: the option byte with old "sid=1; u=2", new "sid=deleted",
  // the text, front "key=" plus kQuoteWord, and back kQuoteWord alone.
  out.write("cookies", "deleted",
            "\x02"
            "sid=1; u=2\0sid=deleted\0key=\"v\" x\0key="s +
                kQuoteWord + "\0"s + kQuoteWord);
  // Option byte 3 sets bit 0, so case is ignored, matching the upper-case "SET-COOKIE" in the text
  // part.
  out.write("cookies", "empty_item",
            "\x03"
            "a=1;;b=2\0\0SET-COOKIE: x;\0set-cookie:\0;"s);
  out.write("cookies", "duplicates",
            "\x08"
            "a=1\0k=v; k=v\0[a][b]\0[\0]"s);
  out.write("cookies", "double_byte",
            "\x02\xA1\xA1"
            "a=\xD6\xD0; b=deleted\0a=5; a=6\0\x81"
            "a=1;\0a=\0;"s);

  // The caller's cookies, then the response header lines as the request object gives them.
  out.write("response_cookies", "spellings",
            "a=1; b=2\0Content-Type: text/html\r\nSet-Cookie: a=1; path=/\r\nset-cookie: b=2\r\n"
            "SET-COOKIE: c=3; HttpOnly; Path=/x\r\nContent-Length: 0"s);
  out.write("response_cookies", "deleted",
            "sid=1; u=2\0Set-Cookie: sid=deleted; Max-Age=0\r\nSet-Cookie: u=3\r\n"s);
  // The leading zero byte leaves the caller's cookies empty.
  out.write("response_cookies", "duplicates",
            "\0Set-Cookie: k=v\r\nSet-Cookie: k=v\r\nX-Set-Cookie-Note: 1"s);
  out.write("response_cookies", "double_byte",
            "a=\xD6\xD0\0Set-Cookie: t=\xCE\xC4; path=/\r\nSet-Cookie:\xA1\xA1"
            "b=\x81;\r\n"s);

  // Option byte (bit 0 count given, bit 1 case sensitive), count, start, text, five pairs.
  const std::string address = standin::media_url("/video/douyin/1.mp4#mp4?t=#MP4");
  out.write("replace_pairs", "marker", "\x00\x00\x00"s + address + "\0#mp4\0"s);
  out.write("replace_pairs", "marker_exact_case", "\x02\x00\x00"s + address + "\0#mp4\0"s);
  // Option 1 gives a count, here 1, with start 0; the text is "#mp4#mp4", then the pairs "#mp4" to
  // "" and "a" to "b".
  out.write("replace_pairs", "count_one", "\x01\x01\x00#mp4#mp4\0#mp4\0\0a\0b"s);
  out.write("replace_pairs", "start_three", "\x00\x00\x03#mp4#mp4\0#mp4\0"s);
  // Pairs "a" to "b" then "b" to "c" on "xax": whether the second pair sees the first's output
  // decides between "xbx" and "xcx".
  out.write("replace_pairs", "pairs_in_order", "\x00\x00\x00xax\0a\0b\0b\0c"s);
  out.write("replace_pairs", "trail_byte",
            "\x00\x00\x00\x81"
            "ab\0ab\0X"s);
}

// Form bodies as the program sends them (signed, GBK link percent-encoded) and as they break.
void service_seeds(SeedWriter& out) {
  out.write("service_form", "ascii", service::sign_form("https://v.douyin.com/iRNBho5/", "8406153260914427"));
  out.write("service_form", "share_text",
            service::sign_form(
                "7.87 \xB8\xB4\xD6\xC6\xB4\xF2\xBF\xAA https://v.douyin.com/abc/ \xBF\xB4\xBF\xB4", "42"));
  out.write("service_form", "crlf_quote",
            service::sign_form("a\r\n'\\\" https://h5.weishi.qq.com/x?a=1&b=2", "7"));
  out.write("service_form", "empty_link", service::sign_form("", "1"));
  // These three are raw bodies, not built by sign_form, so their signatures and escapes can fail.
  out.write("service_form", "plus_and_order", "s=1&r=2&link=a+b%20c&x=");
  out.write("service_form", "bad_escape", "link=%G1%4&r=1&s=1%");
  out.write("service_form", "bad_gbk", "link=%81%20%B6&r=1&s=1");
}

// Host headers, public URLs and site hosts, as they come and as they break.
void host_seeds(SeedWriter& out) {
  out.write("host_names", "public_url", "https://v.example.org/");
  out.write("host_names", "public_url_v6", "http://[2001:db8::1]:8080");
  out.write("host_names", "host_port", "V.Example.ORG.:443");
  out.write("host_names", "window_name", "service.vidparse.example");
  out.write("host_names", "site_host", "abc123.douyin.com");
  out.write("host_names", "two_level", "m.example.com.cn");
  out.write("host_names", "mapped", "::ffff:203.0.113.7");
  // The s suffix keeps the zero byte inside the brackets.
  out.write("host_names", "zero_byte", "[::1\0evil]"s);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the seed folder; anything else prints usage and exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  SeedWriter out{fs::path(argv[1])};
  reply_seeds(out);
  text_seeds(out);
  service_seeds(out);
  host_seeds(out);
  // The count is of write calls, so a name written twice would be counted twice.
  std::printf("%d seeds written under %s\n", out.written(), argv[1]);
  return 0;
}
