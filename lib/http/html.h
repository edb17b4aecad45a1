#pragma once
// Text for HTML pages: every character that could end a text node or an attribute value
// ("<", ">", "&", "'", '"') written as an entity. Stateless; any thread.
#include <string>
#include <string_view>

namespace http {

std::string HtmlEscape(std::string_view text);

}  // namespace http
