#include <host/config.h>

namespace host {

namespace {

int config_get_int(void *userdata, const char *key, int32_t *value, int32_t default_value)
{
    const auto &values = static_cast<const Config *>(userdata)->values();
    auto it = values.find(key);
    *value = it == values.end() ? default_value : it->second;
    return it != values.end();
}

int config_get_float(void *userdata, const char *key, float *value, float default_value)
{
    const auto &values = static_cast<const Config *>(userdata)->values();
    auto it = values.find(key);
    *value = it == values.end() ? default_value : static_cast<float>(it->second);
    return it != values.end();
}

} // namespace

Config::Config() : table_{config_get_float, config_get_int} {}

} // namespace host
