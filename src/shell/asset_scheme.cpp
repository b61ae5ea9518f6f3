// The korvane://localhost/ scheme: the embedded assets, decompressed, with their content types.
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

namespace korvane::shell {
namespace {

// Holds a view, not a copy: the assets must live as long as the scheme is registered.
struct SchemeData {
    std::span<const EmbeddedAsset> assets;
};

// Ends the request with an error in place of a response. The kind is NOT_FOUND for each caller, so
// the message alone tells a refused address from an asset that would not decompress.
void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    // WebKit does not take the error over, so it is freed here.
    g_error_free(error);
}

void respond(WebKitURISchemeRequest* request, std::string body, const std::string& type) {
    // Taken before the body is moved away, since the response must announce the length of the
    // stream.
    const auto size = static_cast<gint64>(body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes_taking(std::move(body)).get()));

    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // Keeps the page engine to the declared type instead of guessing one from the content, so the
    // table in mime_type_for has to be right for scripts and styles to load.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The policy governs documents, so only HTML answers carry it.
    if (type == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void answer_asset(WebKitURISchemeRequest* request, const EmbeddedAsset& asset) {
    auto body = decompress_asset(asset);
    if (!body) {
        spdlog::error("shell: {}", body.error());
        fail_request(request, body.error());
        return;
    }
    // The type comes from the path of the asset found, not from the one requested: "/games"
    // answered by "/games.html" is sent as text/html.
    respond(request, std::move(*body), mime_type_for(asset.path));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& scheme = *static_cast<SchemeData*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Checked before any lookup, so an address outside the app's own origin never reaches the
    // assets, not even through the fallback to the main page.
    if (!uri || !is_own_origin(uri)) {
        fail_request(request, std::string("unknown address ") + (uri ? uri : ""));
        return;
    }
    const char* request_path = webkit_uri_scheme_request_get_path(request);
    const std::string_view path = request_path ? request_path : "/";
    const auto* asset = find_asset(scheme.assets, path);
    // Other unknown paths end at "/index.html" in find_asset, so this is reached only when that
    // document is absent.
    if (!asset) {
        fail_request(request, std::string("no page document among the embedded assets"));
        return;
    }
    answer_asset(request, *asset);
}

// The temporary unique_ptr takes the data back and deletes it at once.
void delete_scheme_data(gpointer data) { std::unique_ptr<SchemeData>(static_cast<SchemeData*>(data)); }

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> assets) {
    const std::string scheme(own_scheme);
    auto data = std::make_unique<SchemeData>(SchemeData{assets});
    // From here the context owns the data and calls delete_scheme_data when it no longer needs it.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, data.release(),
                                           delete_scheme_data);
    auto* security = webkit_web_context_get_security_manager(context);
    // Secure makes the engine treat these pages like https ones, and CORS-enabled lets
    // cross-origin requests to the scheme go through the CORS checks rather than be refused
    // outright.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace korvane::shell
