// The nine sites' extractors on any replies. The input picks a link of one site, then answers
// every request the parse makes (a status, a few header lines, a body) until it runs out; after
// that each request is refused. Whatever a site sends, the parse ends with a work or a classified
// failure, throws nothing, and makes a bounded number of requests; and both replies the service
// makes of it, the program's and the API's, are JSON that reads back.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "service/registry.h"
#include "service/reply.h"
#include "service/sites/sites.h"

namespace {

// One link of each shape the sites' share texts carry.
constexpr const char* kLinks[] = {
    "https://v.douyin.com/iAtsqge2Y1U/",
    "https://www.douyin.com/video/7350810998023949599",
    "https://www.douyin.com/jingxuan?modal_id=7350810998023949599",
    "https://v.kuaishou.com/qxuCaH",
    "https://v.m.chenzhongtech.com/fw/photo/5239938275131911888?cc=share",
    "https://www.kuaishou.com/short-video/5239938275131911888",
    "https://share.huoshan.com/hotsoon/s/9p5kq9ObEc8/",
    "https://share.huoshan.com/hotsoon/item/video/_share/?item_id=6700000000000000001",
    "https://www.meipai.com/media/6949941467138782911",
    "https://video.weishi.qq.com/dpIibFVG",
    "https://isee.weishi.qq.com/ws/app-pages/share/index.html?id=81PB80exg1X6EG6Ay",
    "https://music.163.com/#/mv?id=10958064",
    "https://163cn.tv/Gp5YbW",
    "https://m.immomo.com/s/moment/new-share-v2/ax10274960933.html",
    "https://xiaoying.tv/v/e3qd9/2/",
    "https://www.toutiao.com/video/7500000000000000001/",
    "https://m.toutiao.com/is/dtj1pND/",
    "https://v.ixigua.com/iJx0003/",
    "https://www.ixigua.com/7500000000000000003",
};

// More than any parse's routes, tries and redirects add up to; past it a parse would be looping.
constexpr int kMaxRequests = 400;

class ReplyingUpstream : public service::Upstream {
 public:
  explicit ReplyingUpstream(FuzzedDataProvider& input) : input_(input) {}

  net::Response fetch(net::Request request) override {
    fuzz::require(++requests_ <= kMaxRequests);
    net::Response response;
    response.effective_url = request.url;
    if (input_.remaining_bytes() == 0) {
      response.error = net::FetchError::refused;
      return response;
    }
    static constexpr int kStatuses[] = {200, 200, 200, 200, 301, 302, 403, 404, 429, 503};
    static constexpr const char* kNames[] = {"Location", "Set-Cookie", "Content-Type"};
    response.status = input_.PickValueInArray(kStatuses);
    for (int i = input_.ConsumeIntegralInRange(0, 3); i > 0; --i)
      response.headers.push_back({input_.PickValueInArray(kNames), input_.ConsumeRandomLengthString(300)});
    const std::string body = input_.ConsumeRandomLengthString(1 << 16);
    // As net::fetch does: the bound, the look at the status and headers, then the sink.
    if (request.body_limit != 0 && body.size() > request.body_limit) {
      response.error = net::FetchError::too_large;
      return response;
    }
    if (!body.empty() && request.on_start && !request.on_start(response.status, response.headers)) {
      response.error = net::FetchError::sink_refused;
      return response;
    }
    if (request.sink) {
      if (!body.empty() && !request.sink(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())) {
        response.error = net::FetchError::sink_refused;
        return response;
      }
    } else {
      response.body = body;
    }
    response.complete = true;
    return response;
  }

  // The sites' pauses between tries would only slow the run.
  void pause(std::chrono::milliseconds) override {}

 private:
  FuzzedDataProvider& input_;
  int requests_ = 0;
};

void require_json(const nlohmann::json& reply) {
  const std::string text = service::dump_json(reply);
  fuzz::require(nlohmann::json::accept(text));
}

const service::Registry& registry() {
  static const service::Registry sites(service::sites::make_all());
  return sites;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string link = input.PickValueInArray(kLinks);
  const service::Extractor* extractor = registry().by_host(service::link_host(link));
  fuzz::require(extractor != nullptr);
  ReplyingUpstream upstream(input);
  const service::Outcome outcome = extractor->resolve(link, upstream);
  if (const auto* error = std::get_if<service::Error>(&outcome)) fuzz::require(!error->detail.empty());

  static const service::Keys keys("fuzz");
  const service::Publisher publisher{.keys = &keys, .base = "http://127.0.0.1:8080", .now = 1760000000};
  require_json(service::program_reply(extractor->service_path(), outcome, publisher));
  require_json(service::api_reply(service::site_name(extractor->service_path()), outcome, publisher));
  return 0;
}
