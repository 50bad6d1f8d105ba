#include "ui/agent_link/reply_list.h"

#include <utility>

namespace pelorin::ui {

ReplyList::ReplyList(QVariantList values, QObject* parent)
    : QObject(parent), values_(std::move(values)) {}

}  // namespace pelorin::ui
