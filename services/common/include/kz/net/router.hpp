#pragma once
// Request -> response routing. Handlers are plain functions of a parsed request, so they are
// tested without sockets; the socket layer only parses, applies the safety rules and writes.

#include <boost/beast/http/verb.hpp>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::net {

using Verb = boost::beast::http::verb;

struct Request {
    Verb method = Verb::get;
    std::string path;                           // percent-decoded, without the query
    std::map<std::string, std::string> query;   // percent-decoded
    std::map<std::string, std::string> params;  // {name} segments of the matched route
    std::string body;

    // The query value, or nullopt when absent.
    std::optional<std::string> query_value(const std::string& name) const;
    std::optional<std::string> param(const std::string& name) const;
};

struct Response {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";

    static Response json(const nlohmann::json& value, unsigned status = 200);
    // {"success": false, "message": ...} with a 4xx/5xx status.
    static Response error(unsigned status, std::string_view message);
};

using Handler = std::function<Response(const Request&)>;

// Splits "/a/b?x=1&y=%20" into path and query; nullopt for a malformed percent escape.
std::optional<Request> parse_target(Verb method, std::string_view target);

class Router {
  public:
    // Pattern segments are literal or "{name}", which matches one non-empty segment.
    void add(Verb method, std::string pattern, Handler handler);
    void get(std::string pattern, Handler h) { add(Verb::get, std::move(pattern), std::move(h)); }
    void post(std::string pattern, Handler h) { add(Verb::post, std::move(pattern), std::move(h)); }

    // 404 for an unknown path, 405 for a known path with another method.
    Response dispatch(Request request) const;

  private:
    struct Route {
        Verb method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace kz::net
