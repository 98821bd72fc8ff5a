/*
 * Uses the existence of feed_ as the record of whether the feed runs. Each status notice compares
 * that with the link's connection, so a repeated notice of the same state changes nothing.
 */
#include "App/RemoteCueStarter.h"

#include "AudioUtils/AppServices.h"
#include "AudioUtils/RemoteCueFeed.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

RemoteCueStarter::RemoteCueStarter(std::shared_ptr<MusicMixer> mixer, std::function<Headphones*()> link)
    : mixer_(std::move(mixer)), link_(std::move(link)) {
    if (!link_) link_ = [] { return &AppServices::appDelegate().headphones(); };
    platform::NotificationCenter::defaultCenter().addObserver(this, kHeadphoneStatusUpdated, nullptr,
                                                              [this](const platform::Notification&) { update(); });
    // The observer hears only later changes, so a link that is already connected is picked up
    // here.
    update();
}

RemoteCueStarter::~RemoteCueStarter() {
    // The observer's lambda holds a plain pointer to this object, so it goes first.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    feed_.reset();  // stops and joins the feed's thread
}

void RemoteCueStarter::update() {
    Headphones* link = link_();
    bool connected = link && link->connectedToHeadphones();
    if (connected && !feed_) {
        feed_ = std::make_unique<RemoteCueFeed>(mixer_, link_);
        feed_->start();
        QV_LOG("remote headphones connected: cue feed started");
    } else if (!connected && feed_) {
        feed_.reset();
        QV_LOG("remote headphones disconnected: cue feed stopped");
    }
}
