<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>Choose Picture or Movie</source>
        <translation>Bild oder Film wählen</translation>
    </message>
    <message>
        <source>Pictures and movies (%1)</source>
        <translation>Bilder und Filme (%1)</translation>
    </message>
    <message>
        <source>Pictures (%1)</source>
        <translation>Bilder (%1)</translation>
    </message>
    <message>
        <source>Movies (%1)</source>
        <translation>Filme (%1)</translation>
    </message>
</context>
<context>
    <name>tamberlo::camera::CameraFeeder</name>
    <message>
        <source>Cannot reach the camera: %1</source>
        <translation>Die Kamera ist nicht erreichbar: %1</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>Camera not found. Is the extension installed and running (systemctl --user status tamberlo-camera-extension)?</source>
        <translation>Kamera nicht gefunden. Ist die Erweiterung installiert und gestartet (systemctl --user status tamberlo-camera-extension)?</translation>
    </message>
    <message>
        <source>Feeding camera</source>
        <translation>Sendet an die Kamera</translation>
    </message>
    <message>
        <source>The camera is busy: too many clients</source>
        <translation>Die Kamera ist belegt: zu viele Programme greifen zu</translation>
    </message>
    <message>
        <source>Another program is feeding the camera</source>
        <translation>Ein anderes Programm sendet an die Kamera</translation>
    </message>
    <message>
        <source>Camera permission denied (join the video group, or allow camera access in the desktop&apos;s privacy settings)</source>
        <translation>Kamerazugriff verweigert (treten Sie der Gruppe „video“ bei oder erlauben Sie den Kamerazugriff in den Datenschutzeinstellungen der Arbeitsumgebung)</translation>
    </message>
    <message>
        <source>Camera has no input stream (%1 stream(s) found)</source>
        <translation>Die Kamera hat keinen Eingangsdatenstrom (%1 Datenströme gefunden)</translation>
    </message>
    <message>
        <source>Could not open the camera input (%1)</source>
        <translation>Der Kameraeingang konnte nicht geöffnet werden (%1)</translation>
    </message>
    <message>
        <source>Could not start the camera input (%1)</source>
        <translation>Der Kameraeingang konnte nicht gestartet werden (%1)</translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::CameraSetupView</name>
    <message>
        <source>Inst&amp;all</source>
        <translation>&amp;Installieren</translation>
    </message>
    <message>
        <source>Re&amp;move</source>
        <translation>Ent&amp;fernen</translation>
    </message>
    <message>
        <source>Install the camera extension as a service of your session, and start it</source>
        <translation>Die Kameraerweiterung als Dienst Ihrer Sitzung installieren und starten</translation>
    </message>
    <message>
        <source>Stop the camera extension and remove its service</source>
        <translation>Die Kameraerweiterung beenden und ihren Dienst entfernen</translation>
    </message>
    <message>
        <source>Open Tamberlo Help in your browser</source>
        <translation>Die Tamberlo-Hilfe im Browser öffnen</translation>
    </message>
    <message>
        <source>Tamberlo Help</source>
        <translation>Tamberlo-Hilfe</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>Extension</source>
        <translation>Erweiterung</translation>
    </message>
    <message>
        <source>Co&amp;nnect</source>
        <translation>&amp;Verbinden</translation>
    </message>
    <message>
        <source>Disco&amp;nnect</source>
        <translation>&amp;Trennen</translation>
    </message>
    <message>
        <source>Mirror m&amp;y camera in Up Next and On Air, as calls show your own picture</source>
        <translation>Meine Kamera in „Als Nächstes“ und „Auf Sendung“ spie&amp;geln, wie Anrufe das eigene Bild zeigen</translation>
    </message>
    <message>
        <source>Only the previews here are mirrored: the Tamberlo camera always sends the picture as the camera sees it</source>
        <translation>Nur die Vorschauen hier sind gespiegelt: die Tamberlo-Kamera sendet das Bild immer so, wie die Kamera es sieht</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>Load the V4L2 loopback device now, so that apps that read V4L2 cameras find Tamberlo; your system asks for your password</source>
        <translation>Das V4L2-Loopback-Gerät jetzt laden, damit Apps, die V4L2-Kameras lesen, Tamberlo finden; Ihr System fragt nach Ihrem Passwort</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Set U&amp;p…</source>
        <translation>Ein&amp;richten …</translation>
    </message>
</context>
<context>
    <name>tamberlo::camera::ExtensionInstaller</name>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Will finish after a restart</source>
        <translation>Wird nach einem Neustart abgeschlossen</translation>
    </message>
    <message>
        <source>Finished (%1)</source>
        <translation>Beendet (%1)</translation>
    </message>
    <message>
        <source>Not checked</source>
        <translation>Nicht geprüft</translation>
    </message>
    <message>
        <source>Requesting install…</source>
        <translation>Installation wird angefordert …</translation>
    </message>
    <message>
        <source>Requesting removal…</source>
        <translation>Entfernen wird angefordert …</translation>
    </message>
    <message>
        <source>No systemd user session: start the camera with tamberlo-camera-extension</source>
        <translation>Keine systemd-Benutzersitzung: Starten Sie die Kamera mit tamberlo-camera-extension</translation>
    </message>
    <message>
        <source>Start the camera with tamberlo-camera-extension, or see systemctl --user status tamberlo-camera-extension</source>
        <translation>Starten Sie die Kamera mit tamberlo-camera-extension, oder sehen Sie in systemctl --user status tamberlo-camera-extension nach</translation>
    </message>
    <message>
        <source>Replacing %1 with %2…</source>
        <translation>%1 wird durch %2 ersetzt …</translation>
    </message>
    <message>
        <source>See systemctl --user status tamberlo-camera-extension</source>
        <translation>Sehen Sie in systemctl --user status tamberlo-camera-extension nach</translation>
    </message>
    <message>
        <source>The camera will update when no call uses it</source>
        <translation>Die Kamera wird aktualisiert, sobald kein Anruf sie nutzt</translation>
    </message>
    <message>
        <source>The camera will stop when no call uses it</source>
        <translation>Die Kamera wird beendet, sobald kein Anruf sie nutzt</translation>
    </message>
</context>
<context>
    <name>tamberlo::camera::LoopbackSetup</name>
    <message>
        <source>Apps that read V4L2 cameras: ready, %1</source>
        <translation>Apps, die V4L2-Kameras lesen: bereit, %1</translation>
    </message>
    <message>
        <source>Apps that read V4L2 cameras: not set up</source>
        <translation>Apps, die V4L2-Kameras lesen: nicht eingerichtet</translation>
    </message>
    <message>
        <source>Apps that read V4L2 cameras: not set up. Install the package v4l2loopback-dkms</source>
        <translation>Apps, die V4L2-Kameras lesen: nicht eingerichtet. Installieren Sie das Paket v4l2loopback-dkms</translation>
    </message>
    <message>
        <source>Apps that read V4L2 cameras: not set up. v4l2loopback is loaded without a Tamberlo device (see Help)</source>
        <translation>Apps, die V4L2-Kameras lesen: nicht eingerichtet. v4l2loopback ist ohne ein Tamberlo-Gerät geladen (siehe Hilfe)</translation>
    </message>
    <message>
        <source>Apps that read V4L2 cameras: setting up…</source>
        <translation>Apps, die V4L2-Kameras lesen: wird eingerichtet …</translation>
    </message>
    <message>
        <source>Apps that read V4L2 cameras: not set up (%1)</source>
        <translation>Apps, die V4L2-Kameras lesen: nicht eingerichtet (%1)</translation>
    </message>
</context>
<context>
    <name>tamberlo::library::CardLibrary</name>
    <message>
        <source>Tamberlo cannot read your library: %1 (%2). It is left as it is, and nothing you change now is saved.</source>
        <translation>Tamberlo kann Ihre Bibliothek nicht lesen: %1 (%2). Sie bleibt unverändert, und nichts, was Sie jetzt ändern, wird gespeichert.</translation>
    </message>
    <message>
        <source>Your library is damaged (%1) and could not be set aside. It is left as it is in %2, and nothing you change now is saved.</source>
        <translation>Ihre Bibliothek ist beschädigt (%1) und konnte nicht beiseitegelegt werden. Sie bleibt unverändert in %2, und nichts, was Sie jetzt ändern, wird gespeichert.</translation>
    </message>
    <message>
        <source>A damaged library was set aside as %1. Tamberlo started a new one; the pictures of the old one are kept while that file is there.</source>
        <translation>Eine beschädigte Bibliothek wurde als %1 beiseitegelegt. Tamberlo hat eine neue angelegt; die Bilder der alten bleiben erhalten, solange diese Datei existiert.</translation>
    </message>
    <message>
        <source>Tamberlo cannot save your cards: %1 (%2)</source>
        <translation>Tamberlo kann Ihre Karten nicht speichern: %1 (%2)</translation>
    </message>
    <message>
        <source>%1 cannot be stored: %2</source>
        <translation>%1 kann nicht gespeichert werden: %2</translation>
    </message>
    <message>
        <source>%1 cannot be opened: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 ist keine normale Datei</translation>
    </message>
    <message>
        <source>%1 is larger than %2</source>
        <translation>%1 ist größer als %2</translation>
    </message>
    <message>
        <source>another process owns the library folder</source>
        <translation>ein anderer Prozess verwendet den Bibliotheksordner</translation>
    </message>
    <message>
        <source>library.json cannot be read, so it is left as it is</source>
        <translation>library.json kann nicht gelesen werden und bleibt daher unverändert</translation>
    </message>
    <message>
        <source>%1 is not a picture Tamberlo can read</source>
        <translation>%1 ist kein Bild, das Tamberlo lesen kann</translation>
    </message>
    <message>
        <source>%1 is too large a picture (%2 × %3 pixels; at most %4 × %4 and 100 megapixels)</source>
        <translation>%1 ist ein zu großes Bild (%2 × %3 Pixel; höchstens %4 × %4 und 100 Megapixel)</translation>
    </message>
    <message>
        <source>%1 cannot be read as a picture: %2</source>
        <translation>%1 kann nicht als Bild gelesen werden: %2</translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::CardListModel</name>
    <message>
        <source>Click to load into Up Next; %1</source>
        <translation>Klicken, um die Karte in „Als Nächstes“ zu laden; %1</translation>
    </message>
    <message>
        <source>%1 loads it</source>
        <translation>%1 lädt sie</translation>
    </message>
    <message>
        <source>Card %1</source>
        <translation>Karte %1</translation>
    </message>
    <message>
        <source>Card %1, loop</source>
        <translation>Karte %1, Schleife</translation>
    </message>
    <message>
        <source>On Air</source>
        <translation>Auf Sendung</translation>
    </message>
    <message>
        <source>Up Next</source>
        <translation>Als Nächstes</translation>
    </message>
    <message>
        <source>The live camera. Click to load into Up Next; %1</source>
        <translation>Die Live-Kamera. Klicken, um sie in „Als Nächstes“ zu laden; %1</translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::CardTile</name>
    <message>
        <source>Loop</source>
        <translation>Schleife</translation>
    </message>
    <message>
        <source>A recorded loop: plays over and over on the virtual camera</source>
        <translation>Eine aufgenommene Schleife: läuft auf der virtuellen Kamera immer wieder ab</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Wartet</translation>
    </message>
</context>
<context>
    <name>tamberlo::library::LibraryNotice</name>
    <message>
        <source>Library notice</source>
        <translation>Hinweis zur Bibliothek</translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::LibraryView</name>
    <message>
        <source>Add Up Next to the saved cards</source>
        <translation>„Als Nächstes“ zu den gespeicherten Karten hinzufügen</translation>
    </message>
    <message>
        <source>No saved cards yet. Make a card in Up Next, then choose Save Up Next as Card.</source>
        <translation>Noch keine gespeicherten Karten. Gestalten Sie eine Karte unter „Als Nächstes“ und wählen Sie dann „Als Karte speichern“.</translation>
    </message>
    <message>
        <source>Saved cards</source>
        <translation>Gespeicherte Karten</translation>
    </message>
    <message>
        <source>Cards</source>
        <translation>Karten</translation>
    </message>
    <message>
        <source>Thumbnail size</source>
        <translation>Vorschaugröße</translation>
    </message>
    <message>
        <source>&amp;Save Up Next as Card</source>
        <translation>Als Karte s&amp;peichern</translation>
    </message>
    <message>
        <source>Filter by caption</source>
        <translation>Nach Beschriftung filtern</translation>
    </message>
    <message>
        <source>Filter cards by caption</source>
        <translation>Karten nach Beschriftung filtern</translation>
    </message>
    <message>
        <source>Replace &amp;with Up Next</source>
        <translation>Durch „Als Nächstes“ e&amp;rsetzen</translation>
    </message>
    <message>
        <source>Move &amp;Earlier</source>
        <translation>Nach v&amp;orne verschieben</translation>
    </message>
    <message>
        <source>Mo&amp;ve Later</source>
        <translation>Na&amp;ch hinten verschieben</translation>
    </message>
    <message>
        <source>Dele&amp;te Card</source>
        <translation>Karte l&amp;öschen</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>No card&apos;s caption contains “%1”.</source>
        <translation>Keine Kartenbeschriftung enthält „%1“.</translation>
    </message>
    <message>
        <source>Load into Up Ne&amp;xt</source>
        <translation>In „Als Nächstes“ lade&amp;n</translation>
    </message>
    <message>
        <source>&amp;Cancel Import</source>
        <translation>Import &amp;abbrechen</translation>
    </message>
</context>
<context>
    <name>tamberlo::recording::LiveCamera</name>
    <message>
        <source>Opening %1…</source>
        <translation>%1 wird geöffnet …</translation>
    </message>
    <message>
        <source>Live from %1</source>
        <translation>Live von %1</translation>
    </message>
    <message>
        <source>%1 went away: plug it back in to go on</source>
        <translation>%1 ist weg: Schließen Sie sie wieder an, um weiterzumachen</translation>
    </message>
    <message>
        <source>%1 stopped sending video</source>
        <translation>%1 sendet kein Video mehr</translation>
    </message>
    <message>
        <source>%1 is in use by another program</source>
        <translation>%1 wird von einem anderen Programm verwendet</translation>
    </message>
    <message>
        <source>Could not open %1: %2</source>
        <translation>%1 konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>No camera found</source>
        <translation>Keine Kamera gefunden</translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::LiveVideoTab</name>
    <message>
        <source>Fa&amp;de</source>
        <translation>Überb&amp;lenden</translation>
    </message>
    <message>
        <source>C&amp;ut</source>
        <translation>&amp;Schnitt</translation>
    </message>
    <message>
        <source>Nothing</source>
        <translation>Nichts</translation>
    </message>
    <message>
        <source>Loop</source>
        <translation>Schleife</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>Bild</translation>
    </message>
    <message>
        <source>Caption</source>
        <translation>Beschriftung</translation>
    </message>
    <message>
        <source>%1 card %2</source>
        <translation>%1, Karte %2</translation>
    </message>
    <message>
        <source>%1, caption “%2”</source>
        <translation>%1, Beschriftung „%2“</translation>
    </message>
    <message>
        <source>Cross-fade Up Next onto the camera over 1 second (%1)</source>
        <translation>„Als Nächstes“ innerhalb einer Sekunde auf die Kamera überblenden (%1)</translation>
    </message>
    <message>
        <source>Switch the camera to Up Next instantly (%1)</source>
        <translation>Die Kamera sofort auf „Als Nächstes“ umschalten (%1)</translation>
    </message>
    <message>
        <source>Up Next</source>
        <translation>Als Nächstes</translation>
    </message>
    <message>
        <source>Up Next (same as On Air)</source>
        <translation>Als Nächstes (wie auf Sendung)</translation>
    </message>
    <message>
        <source>On Air</source>
        <translation>Auf Sendung</translation>
    </message>
    <message>
        <source>Not reaching the camera</source>
        <translation>Kamera wird nicht erreicht</translation>
    </message>
    <message>
        <source>On Air: cannot play this loop</source>
        <translation>Auf Sendung: Schleife nicht abspielbar</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>On Air: %1</source>
        <translation>Auf Sendung: %1</translation>
    </message>
    <message>
        <source>On Air reaches the camera again</source>
        <translation>Auf Sendung erreicht die Kamera wieder</translation>
    </message>
    <message>
        <source>On Air is not reaching the camera</source>
        <translation>Auf Sendung erreicht die Kamera nicht</translation>
    </message>
</context>
<context>
    <name>tamberlo::recording::LoopRecorder</name>
    <message>
        <source>Recording from %1</source>
        <translation>Aufnahme von %1</translation>
    </message>
    <message>
        <source>Still from %1</source>
        <translation>Standbild von %1</translation>
    </message>
    <message>
        <source>Could not open %1</source>
        <translation>%1 konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Could not save the loop: %1</source>
        <translation>Die Schleife konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>No camera found</source>
        <translation>Keine Kamera gefunden</translation>
    </message>
    <message>
        <source>The camera stopped sending video</source>
        <translation>Die Kamera sendet kein Video mehr</translation>
    </message>
    <message>
        <source>Could not create the loop file</source>
        <translation>Die Schleifendatei konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>Could not set up the encoder</source>
        <translation>Der Encoder konnte nicht eingerichtet werden</translation>
    </message>
    <message>
        <source>Could not start the encoder</source>
        <translation>Der Encoder konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>The recording was too short</source>
        <translation>Die Aufnahme war zu kurz</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>Could not read the camera&apos;s frame</source>
        <translation>Das Kamerabild konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>Cannot store the loop: %1</source>
        <translation>Die Schleife kann nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Cannot store the still: %1</source>
        <translation>Das Standbild kann nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Camera access was refused: allow Tamberlo to use the camera in the system&apos;s privacy settings</source>
        <translation>Kamerazugriff verweigert: Erlauben Sie Tamberlo in den Datenschutzeinstellungen des Systems, die Kamera zu verwenden</translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::LoopRecorderRow</name>
    <message>
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>Länge</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>Capture</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Starting in %1…</source>
        <translation>Beginnt in %1 …</translation>
    </message>
    <message>
        <source>Still in %1…</source>
        <translation>Standbild in %1 …</translation>
    </message>
    <message>
        <source>● Recording, %1 s left</source>
        <translation>● Aufnahme, noch %1 s</translation>
    </message>
    <message>
        <source>Saving…</source>
        <translation>Wird gespeichert …</translation>
    </message>
    <message>
        <source>Take a still from the camera after a %1-second countdown, into Up Next and the saved cards.</source>
        <translation>Nach einem Countdown von %1 Sekunden ein Standbild von der Kamera aufnehmen, in „Als Nächstes“ und die gespeicherten Karten.</translation>
    </message>
    <message>
        <source>Choose a camera</source>
        <translation>Kamera wählen</translation>
    </message>
    <message>
        <source>&amp;Record Loop</source>
        <translation>Schleife a&amp;ufnehmen</translation>
    </message>
    <message>
        <source>Recording…</source>
        <translation>Aufnahme läuft …</translation>
    </message>
    <message>
        <source>&amp;Grab Still</source>
        <translation>Standbild &amp;aufnehmen</translation>
    </message>
    <message numerus="yes">
        <source>Record %n seconds from the camera after a %1-second countdown, into Up Next and the saved cards. Cut or Fade to put the loop on air.</source>
        <translation>
            <numerusform>Nach einem Countdown von %1 Sekunden %n Sekunde von der Kamera aufnehmen, in „Als Nächstes“ und die gespeicherten Karten. Mit „Schnitt“ oder „Überblenden“ geht die Schleife auf Sendung.</numerusform>
            <numerusform>Nach einem Countdown von %1 Sekunden %n Sekunden von der Kamera aufnehmen, in „Als Nächstes“ und die gespeicherten Karten. Mit „Schnitt“ oder „Überblenden“ geht die Schleife auf Sendung.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::CommandActions</name>
    <message>
        <source>Stop sending pictures to the Tamberlo camera</source>
        <translation>Keine Bilder mehr an die Tamberlo-Kamera senden</translation>
    </message>
    <message>
        <source>Find the Tamberlo camera and send it what is On Air</source>
        <translation>Die Tamberlo-Kamera suchen und ihr senden, was auf Sendung ist</translation>
    </message>
    <message>
        <source>Cancel the Conversion</source>
        <translation>Die Umwandlung abbrechen</translation>
    </message>
    <message>
        <source>Camera into Up Next</source>
        <translation>Kamera in „Als Nächstes“</translation>
    </message>
    <message>
        <source>Card %1 into Up Next</source>
        <translation>Karte %1 in „Als Nächstes“</translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::ContentView</name>
    <message>
        <source>double-click to fade on air</source>
        <translation>Doppelklick blendet sie auf Sendung über</translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::MainWindow</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Camera</source>
        <translation>&amp;Kamera</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Tamberlo %1&lt;/h3&gt;&lt;p&gt;Shows prepared pictures, captions and loops in video calls through the virtual camera “Tamberlo”.&lt;/p&gt;&lt;p&gt;Camera: %2&lt;/p&gt;&lt;p&gt;Copyright 2026 The Tamberlo developers. All rights reserved; see /usr/share/doc/tamberlo/copyright.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Tamberlo %1&lt;/h3&gt;&lt;p&gt;Zeigt vorbereitete Bilder, Beschriftungen und Schleifen in Videoanrufen über die virtuelle Kamera „Tamberlo“.&lt;/p&gt;&lt;p&gt;Kamera: %2&lt;/p&gt;&lt;p&gt;Copyright 2026 Die Tamberlo-Entwickler. Alle Rechte vorbehalten; siehe /usr/share/doc/tamberlo/copyright.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>not connected yet</source>
        <translation>noch nicht verbunden</translation>
    </message>
    <message numerus="yes">
        <source>%n application(s) show the Tamberlo camera now.</source>
        <translation>
            <numerusform>%n Anwendung zeigt gerade die Tamberlo-Kamera.</numerusform>
            <numerusform>%n Anwendungen zeigen gerade die Tamberlo-Kamera.</numerusform>
        </translation>
    </message>
    <message>
        <source>If you quit, they show the placeholder until Tamberlo runs again.</source>
        <translation>Wenn Sie Tamberlo beenden, zeigen sie den Platzhalter, bis Tamberlo wieder läuft.</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Tamberlo Hel&amp;p</source>
        <translation>Ta&amp;mberlo-Hilfe</translation>
    </message>
    <message>
        <source>A&amp;bout Tamberlo</source>
        <translation>&amp;Über Tamberlo</translation>
    </message>
    <message>
        <source>Quit Tamberlo?</source>
        <translation>Tamberlo beenden?</translation>
    </message>
    <message>
        <source>About Tamberlo</source>
        <translation>Über Tamberlo</translation>
    </message>
    <message>
        <source>Corner and Si&amp;ze</source>
        <translation>Ecke und Größe w&amp;ählen</translation>
    </message>
</context>
<context>
    <name>tamberlo::model::Commands</name>
    <message>
        <source>Up Next is already on air.</source>
        <translation>„Als Nächstes“ ist bereits auf Sendung.</translation>
    </message>
    <message>
        <source>Up Next has no picture</source>
        <translation>„Als Nächstes“ hat kein Bild</translation>
    </message>
    <message>
        <source>Up Next is already a saved card</source>
        <translation>„Als Nächstes“ ist bereits eine gespeicherte Karte</translation>
    </message>
    <message>
        <source>No camera found: plug in a webcam, or check that you may use it.</source>
        <translation>Keine Kamera gefunden: Schließen Sie eine Webcam an, oder prüfen Sie, ob Sie sie verwenden dürfen.</translation>
    </message>
    <message>
        <source>The recorder is busy.</source>
        <translation>Es läuft bereits eine Aufnahme.</translation>
    </message>
    <message>
        <source>The camera has its own tile: it is no card</source>
        <translation>Die Kamera hat eine eigene Kachel: sie ist keine Karte</translation>
    </message>
    <message>
        <source>Up Next shows the camera already</source>
        <translation>„Als Nächstes“ zeigt schon die Kamera</translation>
    </message>
    <message>
        <source>No movie is being converted</source>
        <translation>Es wird kein Film umgewandelt</translation>
    </message>
    <message>
        <source>There are no saved cards</source>
        <translation>Es gibt keine gespeicherten Karten</translation>
    </message>
    <message>
        <source>No saved card has this number</source>
        <translation>Keine gespeicherte Karte hat diese Nummer</translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::DraftEditor</name>
    <message>
        <source>Caption</source>
        <translation>Beschriftung</translation>
    </message>
    <message>
        <source>Make Up Next a caption card without the loop</source>
        <translation>„Als Nächstes“ zu einer Beschriftungskarte ohne Schleife machen</translation>
    </message>
    <message>
        <source>Make Up Next a caption card without the picture</source>
        <translation>„Als Nächstes“ zu einer Beschriftungskarte ohne Bild machen</translation>
    </message>
    <message>
        <source>C&amp;lear Loop</source>
        <translation>Schleife &amp;entfernen</translation>
    </message>
    <message>
        <source>C&amp;lear Image</source>
        <translation>Bild &amp;entfernen</translation>
    </message>
    <message>
        <source>Loops play without a caption</source>
        <translation>Schleifen laufen ohne Beschriftung</translation>
    </message>
    <message>
        <source>Corner of the camera</source>
        <translation>Ecke der Kamera</translation>
    </message>
    <message>
        <source>Which corner of Up Next shows you</source>
        <translation>In welcher Ecke von „Als Nächstes“ Sie erscheinen</translation>
    </message>
    <message>
        <source>Size of the camera</source>
        <translation>Größe der Kamera</translation>
    </message>
    <message>
        <source>How large you appear in the corner</source>
        <translation>Wie groß Sie in der Ecke erscheinen</translation>
    </message>
    <message>
        <source>Show the live camera in a corner over Up Next&apos;s card</source>
        <translation>Das Live-Kamerabild in einer Ecke über der Karte in „Als Nächstes“ zeigen</translation>
    </message>
    <message>
        <source>Me in the c&amp;orner</source>
        <translation>Mich in der Ecke &amp;zeigen</translation>
    </message>
    <message>
        <source>Top left</source>
        <translation>Oben links</translation>
    </message>
    <message>
        <source>Top right</source>
        <translation>Oben rechts</translation>
    </message>
    <message>
        <source>Bottom left</source>
        <translation>Unten links</translation>
    </message>
    <message>
        <source>Bottom right</source>
        <translation>Unten rechts</translation>
    </message>
    <message>
        <source>Small</source>
        <translation>Klein</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>Mittel</translation>
    </message>
    <message>
        <source>Large</source>
        <translation>Groß</translation>
    </message>
    <message>
        <source>Pick a picture for Up Next, or a movie to make into a loop card</source>
        <translation>Ein Bild für „Als Nächstes“ wählen oder einen Film, der zur Schleifenkarte wird</translation>
    </message>
    <message>
        <source>Press Escape here to cancel the conversion</source>
        <translation>Hier Escape drücken, um die Umwandlung abzubrechen</translation>
    </message>
    <message>
        <source>Choose P&amp;icture or Movie…</source>
        <translation>Bild oder Film &amp;wählen …</translation>
    </message>
    <message>
        <source> · Esc cancels</source>
        <translation> · Esc bricht ab</translation>
    </message>
</context>
<context>
    <name>tamberlo::library::MovieImports</name>
    <message>
        <source>Converting %1: %2 %</source>
        <translation>%1 wird umgewandelt: %2 %</translation>
    </message>
    <message>
        <source>Converting %1: %2 % (%3 more waiting)</source>
        <translation>%1 wird umgewandelt: %2 % (%3 weitere warten)</translation>
    </message>
    <message>
        <source>Cannot use %1: %2</source>
        <translation>%1 kann nicht verwendet werden: %2</translation>
    </message>
    <message>
        <source>%1 is a loop card now, without its sound: the camera carries none</source>
        <translation>%1 ist jetzt eine Schleifenkarte, ohne Ton: die Kamera überträgt keinen</translation>
    </message>
    <message>
        <source>it does not exist</source>
        <translation>es gibt sie nicht</translation>
    </message>
    <message>
        <source>it cannot be read</source>
        <translation>sie kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>it is empty</source>
        <translation>sie ist leer</translation>
    </message>
    <message>
        <source>it is a picture, not a movie</source>
        <translation>sie ist ein Bild, kein Film</translation>
    </message>
    <message>
        <source>it is a playlist that points elsewhere, not a movie</source>
        <translation>sie ist eine Wiedergabeliste, die woandershin verweist, kein Film</translation>
    </message>
    <message>
        <source>there is no memory to read it</source>
        <translation>der Speicher reicht nicht, um sie zu lesen</translation>
    </message>
    <message>
        <source>it is damaged or cut short: its movie cannot be read</source>
        <translation>sie ist beschädigt oder abgeschnitten: ihr Film kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>it is damaged or cut short: its streams cannot be read</source>
        <translation>sie ist beschädigt oder abgeschnitten: ihre Spuren können nicht gelesen werden</translation>
    </message>
    <message>
        <source>it is not a movie file</source>
        <translation>sie ist keine Filmdatei</translation>
    </message>
    <message>
        <source>it is not a movie file: it has no video</source>
        <translation>sie ist keine Filmdatei: sie hat kein Video</translation>
    </message>
    <message>
        <source>it has sound but no video</source>
        <translation>sie hat Ton, aber kein Video</translation>
    </message>
    <message>
        <source>it is damaged: no video can be found in it</source>
        <translation>sie ist beschädigt: es ist kein Video darin zu finden</translation>
    </message>
    <message>
        <source>it is damaged: the size of its pictures is unknown</source>
        <translation>sie ist beschädigt: die Größe ihrer Bilder ist unbekannt</translation>
    </message>
    <message>
        <source>it is damaged: not one of its pictures can be decoded</source>
        <translation>sie ist beschädigt: keines ihrer Bilder kann dekodiert werden</translation>
    </message>
    <message>
        <source>its first picture could not be stored</source>
        <translation>ihr erstes Bild konnte nicht gespeichert werden</translation>
    </message>
</context>
<context>
    <name>tamberlo::stage::Stage</name>
    <message>
        <source>Cannot play this loop: %1</source>
        <translation>Diese Schleife kann nicht abgespielt werden: %1</translation>
    </message>
</context>
</TS>
