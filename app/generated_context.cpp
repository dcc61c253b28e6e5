#include "app/generated_context.h"

namespace tivro::generated_context {

std::expected<platform::AppConfig, ContextError> generate_context() {
  platform::AppConfig config;
  config.product_name = "Tivro";
  config.identifier = "com.tivro.desktop";
  config.version = kVersion;
  config.deep_link_scheme = "tivro";
  config.windows = {{"main", "Tivro", "index.html", true}};
  return config;
}

}  // namespace tivro::generated_context
