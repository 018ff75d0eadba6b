// A chat room: the first application most people write.
//
// Each client connects with a name. The room refuses a client without a name and a client whose
// name is taken; everyone else is let in. A client calls say(text) to talk to the room, who() to
// list the people in it and setTopic(topic) to change the topic; the room answers each call and
// calls every client's onMessage(from, text) back, and once a minute it reminds everyone of the
// topic. When a client joins, the room asks which version it runs (a call with a responder: the
// client's answer arrives later).
//
// The lobby is a shared object: it keeps the topic and how many are in the room, clients see it
// change, and a client can shout(from, text) through it to everyone.

var topic = "general";

var lobby = SharedObject.get("lobby");
lobby.onSync = function (changes) {
    for (var i = 0; i < changes.length; i++) {
        if (changes[i].code == "change") trace("lobby: " + changes[i].name + " is now " + lobby.getProperty(changes[i].name));
    }
};
lobby.shout = function (from, text) {
    broadcast(from, text);
};

// The client already in the room under this name, or null.
function findByName(name) {
    for (var i = 0; i < application.clients.length; i++) {
        if (application.clients[i].name == name) return application.clients[i];
    }
    return null;
}

// Calls onMessage(from, text) on every client in the room.
function broadcast(from, text) {
    for (var i = 0; i < application.clients.length; i++) {
        application.clients[i].call("onMessage", null, from, text);
    }
}

application.onAppStart = function () {
    trace("room " + application.name + " is open, topic " + topic);
    // Once a minute the room reminds everyone of the topic.
    setInterval(function () {
        broadcast("room", "the topic is still " + topic);
    }, 60000);
};

application.onConnect = function (client, name) {
    if (typeof name != "string" || name == "") {
        application.rejectConnection(client, {code: "Chat.NoName", description: "Connect with your name."});
        return;
    }
    if (findByName(name) != null) {
        application.rejectConnection(client, {code: "Chat.NameTaken", description: name + " is in the room already."});
        return;
    }
    client.name = name;

    client.say = function (text) {
        broadcast(this.name, text);
        return application.clients.length;  // how many heard it
    };
    client.who = function () {
        var names = [];
        for (var i = 0; i < application.clients.length; i++) names.push(application.clients[i].name);
        return names;
    };
    client.setTopic = function (newTopic) {
        topic = newTopic.trim();
        lobby.setProperty("topic", topic);
        broadcast("room", this.name + " set the topic to " + topic);
        return topic;
    };

    application.acceptConnection(client);
    lobby.setProperty("people", application.clients.length);
    broadcast("room", name + " joined; the topic is " + topic);
    client.call("getVersion", {
        onResult: function (version) { trace(name + " runs version " + version); }
    });
};

application.onDisconnect = function (client) {
    if (client.name) broadcast("room", client.name + " left");
    lobby.setProperty("people", application.clients.length);
};

application.onAppStop = function (info) {
    trace("room closes: " + info.code);
    return true;
};
