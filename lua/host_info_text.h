// The host information text run as part of the prelude of the plug-in's script
// states: defines plugInHostName (when the host named itself) and plugInFormat.
#pragma once

#include <cstddef>
#include <string>

// host_product: the host's product string, or null when the host did not
// answer the product-string request. Single quotes, double quotes and
// backslashes get a backslash; line feeds, carriage returns and zero bytes are
// written as \n, \r and \000, so the line always stays one script statement.
std::string plugin_host_info_text_for(const char* host_product, size_t length);
std::string plugin_host_info_text_for(const char* host_product);
