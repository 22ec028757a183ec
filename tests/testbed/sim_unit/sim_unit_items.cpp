// The items of an 08 body and the text of the kept parameters.
#include "sim_unit_core.h"

namespace {

bool all_of(const std::string& s, const char* allowed) {
    return s.find_first_not_of(allowed) == std::string::npos;
}

}  // namespace

bool sim_unit_parse_items(const std::string& body, std::vector<sim_unit_param>* out) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t sep = body.find('A', start);
        fields.push_back(body.substr(start, sep == std::string::npos ? sep : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    if (fields.size() % 2 != 0) return false;
    std::vector<sim_unit_param> items;
    for (size_t i = 0; i < fields.size(); i += 2) {
        const std::string& number = fields[i];
        const std::string& value = fields[i + 1];
        if (number.empty() || number.size() > 3 || !all_of(number, "0123456789")) return false;
        if (value.size() > 30 || !all_of(value, "0123456789*#")) return false;
        items.push_back({static_cast<uint16_t>(std::stoi(number)), value});
    }
    out->insert(out->end(), items.begin(), items.end());
    return true;
}

std::string sim_unit_kept_text(const std::vector<sim_unit_param>& params) {
    std::string text;
    for (const sim_unit_param& p : params) text += std::to_string(p.number) + ";" + p.value + "\n";
    return text;
}
