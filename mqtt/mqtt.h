// SPDX-License-Identifier: MIT
// grindhmi's MQTT publisher as the program starts and stops it: the
// --mqtt options checked before anything starts, the thread started before
// the main loop and ended after it.
#pragma once
#include <string>
#include "mqtt/publisher.h"

namespace hmi {

// The publisher's part of the command line, as given.
struct MqttOptions {
    std::string broker;       // --mqtt: HOST[:PORT]; empty: no publisher
    std::string name;         // --mqtt-name: topics grindhmi/NAME/...; empty: the host name
    std::string topic;        // --mqtt-topic: the topics' prefix; empty: grindhmi/NAME
    std::string user;         // --mqtt-user
    std::string passwordFile; // --mqtt-password-file
    std::string cafile;       // --mqtt-cafile: TLS to the broker
    bool screen = false;      // --mqtt-screen: the picture on grindhmi/NAME/screen too
    std::string screenRate;   // --mqtt-screen-rate: its pictures a second, 0.1 to 10; empty: 2
    std::string url;          // --mqtt-url: the remote view's address as the plant reaches it; empty: none
};

// The broker and the topics from the command line's values. False with the
// reason (naming the option) when one cannot be used: a bad HOST[:PORT], a
// name that is no topic level, a password file that cannot be read, is
// readable by others, or has no user to go with.
bool MqttConfigFrom(const MqttOptions& o, MqttConfig& cfg, std::string& error);

// The broker part of it, for every program that talks to the broker with the
// display's options (--mqtt, --mqtt-user, --mqtt-password-file,
// --mqtt-cafile): host, port, user, password and CA file; cfg.name is left alone.
bool BrokerConfigFrom(const std::string& broker, const std::string& user, const std::string& passwordFile,
                      const std::string& cafile, MqttConfig& cfg, std::string& error);

// Whether name can be one level of a topic: printable UTF-8, at most 64
// bytes, no "/", "+" or "#".
bool TopicLevelName(const std::string& name);

// An address of a machine's remote view as a display may publish it
// (--mqtt-url) and a board may open it: http:// or https:// and a host, at
// most 512 bytes of printable ASCII without spaces, quotes, <, > or \.
bool ValidViewUrl(const std::string& url);

// The user, password and TLS of cfg set on a new client; a libmosquitto code.
int MqttSetUp(mosquitto* m, const MqttConfig& cfg);

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; port 0 when none is given.
bool ParseBroker(const std::string& v, std::string& host, int& port);

// Whether a host name is one an installation gets by default (localhost,
// debian, raspberrypi ...), which two PCs cloned from one image share.
bool DefaultHostName(const std::string& host);
// The default --mqtt-name: the host name; a default one with the first six
// hex digits of the machine id appended ("debian-3f9a1c").
std::string DefaultMqttName(const std::string& host, const std::string& machineIdFile);

// Nothing without --mqtt; false when refused, with the reason in *why, or
// without why a line on standard error.
bool PrepareMqtt(const MqttOptions& o, std::string* why = nullptr);
void StartMqtt();                   // the publisher's thread, when prepared
void StopMqtt();                    // online = false, disconnected, the thread ended
void OfferMqttScreen(const uint8_t* videobuf); // a new 320x240 picture, with --mqtt-screen

} // namespace hmi
