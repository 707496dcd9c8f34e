#include "catalogue/history.h"

#include "catalogue/catalogue_of_record.h"
#include "text/decimal.h"

namespace cumulo::server {

std::string history_problem(CatalogueOfRecord& catalogue, const HistoryMark& held)
{
    HistoryMark last = catalogue.last_change();
    if (held.position > last.position)
        return "holds change " + std::to_string(held.position) + ", past the catalogue's last change "
               + std::to_string(last.position) + " (the catalogue went back: restored, or another server's history)";
    if (held.position == 0)
        return "";
    std::uint64_t log_start = 0;
    if (std::optional<std::string> kept_from = catalogue.fact("log_start"))
        log_start = parse_decimal_up_to(*kept_from, UINT64_MAX).value_or(0);
    if (held.position < last.position && held.position + 1 < log_start)
        return "holds change " + std::to_string(held.position)
               + ", and the log no longer holds the changes after it";
    return stamp_problem(held, catalogue.stamp_of(held.position));
}

std::string stamp_problem(const HistoryMark& held, std::optional<std::uint64_t> stamp)
{
    if (held.position == 0)
        return "";
    // The log drops a change once a later change of its share replaced it: nothing to compare
    // then, and the position alone (not past the catalogue's last change) is checked.
    if (!stamp)
        return "";
    if (*stamp != held.stamp)
        return "holds a change " + std::to_string(held.position) + " that is not the catalogue's change "
               + std::to_string(held.position)
               + " (the catalogue went another way: restored and written since, or another server's history)";
    return "";
}

}  // namespace cumulo::server
