#pragma once

#include <string_view>

namespace dravelin::catalog::detail {

// The compiled-in reference list, lines separated by line feeds.
extern const std::string_view kReferenceText;

}  // namespace dravelin::catalog::detail
