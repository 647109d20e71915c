// QuietGroups and QuietReplies: host callback objects whose every slot does nothing, for hosts
// (the sample host, tests, benchmarks) that override only the slots they care about.
#pragma once

#include "tvmsg/tvmsg.h"

namespace tvmsg_host {

class QuietGroups : public GroupCallback {
 public:
  void OnReply81(const SenderAddress*, const Reply81*) override {}
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply52(const SenderAddress*, const Reply52*) override {}
  void OnReply42(const SenderAddress*, const Reply42*) override {}
  void OnReply22(const SenderAddress*, const Reply22*) override {}
  void OnReply54(const SenderAddress*, const Reply54*) override {}
  void OnReply58(const SenderAddress*, const Reply58*) override {}
  void OnReply34(const SenderAddress*, const Reply34*) override {}
  void OnReply49(const SenderAddress*, const Reply49*) override {}
  void OnReply33(const SenderAddress*, const Reply33*) override {}
};

class QuietReplies : public ReplyCallback {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply02(const SenderAddress*, const Reply02*) override {}
  void OnReply03(const SenderAddress*, const Reply03*) override {}
  void OnReply12(const SenderAddress*, const Reply12*) override {}
};

}  // namespace tvmsg_host
