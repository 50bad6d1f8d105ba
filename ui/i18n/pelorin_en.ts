<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>AddConnectionWizard</name>
    <message>
        <source>Не удалось создать форму подключения</source>
        <translation>Could not create the connection form</translation>
    </message>
    <message>
        <source>Проверьте поля подключения</source>
        <translation>Check the connection fields</translation>
    </message>
    <message>
        <source>Подключение не добавлено</source>
        <translation>The connection was not added</translation>
    </message>
    <message>
        <source>Не удалось создать форму выхода</source>
        <translation>Could not create the exit form</translation>
    </message>
    <message>
        <source>Настройки не приняты</source>
        <translation>The settings were not accepted</translation>
    </message>
    <message>
        <source>Не удалось открыть настройки из кода</source>
        <translation>Could not open the settings from the code</translation>
    </message>
    <message>
        <source>Что подключаем?</source>
        <translation>What are we connecting?</translation>
    </message>
    <message>
        <source>Внутренняя сеть</source>
        <translation>Internal network</translation>
    </message>
    <message>
        <source>Куда подключаемся</source>
        <translation>Where are we connecting</translation>
    </message>
    <message>
        <source>Вход</source>
        <translation>Sign-in</translation>
    </message>
    <message>
        <source>Что идёт через шлюз</source>
        <translation>What goes through the gateway</translation>
    </message>
    <message>
        <source>Внутренние имена</source>
        <translation>Internal names</translation>
    </message>
    <message>
        <source>Выход в интернет</source>
        <translation>Exit node</translation>
    </message>
    <message>
        <source>Есть ли у вас сервер?</source>
        <translation>Do you have a server?</translation>
    </message>
    <message>
        <source>Как получить VPS</source>
        <translation>How to get a VPS</translation>
    </message>
    <message>
        <source>Адрес сервера</source>
        <translation>Server address</translation>
    </message>
    <message>
        <source>Настройка сервера</source>
        <translation>Server setup</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Ключ этого компьютера</source>
        <translation>This computer’s key</translation>
    </message>
    <message>
        <source>Туннель</source>
        <translation>Tunnel</translation>
    </message>
    <message>
        <source>Название и страна</source>
        <translation>Name and country</translation>
    </message>
    <message>
        <source>Проверьте и добавьте</source>
        <translation>Review and add</translation>
    </message>
    <message>
        <source>Дальше помощник спросит только то, что нужно для выбранного подключения.</source>
        <translation>The assistant will only ask for what the chosen connection needs.</translation>
    </message>
    <message>
        <source>Подключение к FortiGate открывает сети компании: адреса и имена из вашего списка пойдут через шлюз, всё остальное — как обычно.</source>
        <translation>A FortiGate connection opens company networks: addresses and names from your list go through the gateway, everything else works as usual.</translation>
    </message>
    <message>
        <source>Название нужно только вам, адрес шлюза дают в ИТ-отделе.</source>
        <translation>The name is only for you; the gateway address comes from your IT department.</translation>
    </message>
    <message>
        <source>Учётная запись для шлюза.</source>
        <translation>The gateway account.</translation>
    </message>
    <message>
        <source>Адреса и сети внутренней сети компании.</source>
        <translation>Addresses and networks of the company’s internal network.</translation>
    </message>
    <message>
        <source>Нужно, если во внутренней сети обращаются по именам, а не по адресам.</source>
        <translation>Needed if the internal network is reached by names rather than addresses.</translation>
    </message>
    <message>
        <source>Откуда взять настройки сервера?</source>
        <translation>Where do the server settings come from?</translation>
    </message>
    <message>
        <source>Нужен VPS с публичным IPv4-адресом и доступом по паролю.</source>
        <translation>You need a VPS with a public IPv4 address and password access.</translation>
    </message>
    <message>
        <source>Обычный облачный сервер: он нужен только как выход в интернет из другой страны.</source>
        <translation>An ordinary cloud server: it is only used as your way out to the internet from another country.</translation>
    </message>
    <message>
        <source>Куда Пелорин зайдёт по SSH.</source>
        <translation>Where Pelorin will log in over SSH.</translation>
    </message>
    <message>
        <source>Сервер получит ключ этого компьютера и выберет ему адрес в туннеле.</source>
        <translation>The server receives this computer’s key and picks its address in the tunnel.</translation>
    </message>
    <message>
        <source>Адрес сервера и его открытый ключ WireGuard.</source>
        <translation>The server address and its WireGuard public key.</translation>
    </message>
    <message>
        <source>Закрытый ключ остаётся на этом компьютере, на сервер нужно добавить открытый.</source>
        <translation>The private key stays on this computer; the public one must be added to the server.</translation>
    </message>
    <message>
        <source>Адрес этого компьютера внутри туннеля и DNS. Если сервер настраивал администратор, значения у него.</source>
        <translation>This computer’s address inside the tunnel and DNS. If an administrator set up the server, they have the values.</translation>
    </message>
    <message>
        <source>Только для вас: так выход будет подписан в списке.</source>
        <translation>Only for you: this is how the exit is labelled in the list.</translation>
    </message>
    <message>
        <source>Новое подключение</source>
        <translation>New connection</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Шаг %1 из %2</source>
        <translation>Step %1 of %2</translation>
    </message>
    <message>
        <source>Связь с агентом потеряна.</source>
        <translation>The connection to the agent was lost.</translation>
    </message>
    <message>
        <source>Набранное хранится в окне и вернётся в форму, когда связь восстановится. Продолжить можно будет после этого.</source>
        <translation>What you typed is kept in the window and will return to the form when the connection is restored. You will be able to continue after that.</translation>
    </message>
    <message>
        <source>Весь остальной трафик идёт через ваш сервер в другой стране (WireGuard).</source>
        <translation>All other traffic goes through your server in another country (WireGuard).</translation>
    </message>
    <message>
        <source>Доступ к сетям компании через шлюз FortiGate: нужны адрес шлюза, логин и пароль.</source>
        <translation>Access to company networks through a FortiGate gateway: you need the gateway address, a login and a password.</translation>
    </message>
    <message>
        <source>Назад</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Пропустить</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>Начать</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Далее</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>У меня есть сервер</source>
        <translation>I have a server</translation>
    </message>
    <message>
        <source>Закрыть помощника?</source>
        <translation>Close the assistant?</translation>
    </message>
    <message>
        <source>Сервер уже настроен под ключ этого компьютера. Если закрыть помощника, ключ пропадёт, и сервер придётся настраивать заново.</source>
        <translation>The server is already set up for this computer’s key. If you close the assistant, the key is lost and the server will have to be set up again.</translation>
    </message>
    <message>
        <source>Введённые данные не сохранятся.</source>
        <translation>The data you entered will not be saved.</translation>
    </message>
    <message>
        <source>Продолжить настройку</source>
        <translation>Continue setup</translation>
    </message>
    <message>
        <source>Закрыть и стереть введённое</source>
        <translation>Close and discard what I entered</translation>
    </message>
    <message>
        <source>Настройки выхода</source>
        <translation>Exit settings</translation>
    </message>
    <message>
        <source>Выберите файл с настройками выхода: .conf WireGuard или .json Пелорина.</source>
        <translation>Choose a file with the exit settings: a WireGuard .conf or a Pelorin .json.</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Настройки выхода (*.conf *.json *.txt)</source>
        <translation>Exit settings (*.conf *.json *.txt)</translation>
    </message>
    <message>
        <source>Все файлы (*)</source>
        <translation>All files (*)</translation>
    </message>
</context>
<context>
    <name>AddMenu</name>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Добавить подключение</source>
        <translation>Add connection</translation>
    </message>
    <message>
        <source>Новая внутренняя сеть, импорт профилей openfortivpn или выход в интернет</source>
        <translation>New internal network, import of openfortivpn profiles or an exit node</translation>
    </message>
    <message>
        <source>Внутренняя сеть (FortiGate)</source>
        <translation>Internal network (FortiGate)</translation>
    </message>
    <message>
        <source>Импорт профилей openfortivpn…</source>
        <translation>Import openfortivpn profiles…</translation>
    </message>
    <message>
        <source>Выход в интернет (WireGuard)</source>
        <translation>Exit node (WireGuard)</translation>
    </message>
</context>
<context>
    <name>Application</name>
    <message>
        <source>Пелорин</source>
        <translation>Pelorin</translation>
    </message>
    <message>
        <source>Пелорин продолжает работать в трее</source>
        <translation>Pelorin keeps running in the tray</translation>
    </message>
</context>
<context>
    <name>BannerGallery</name>
    <message>
        <source>Защита снята: служба Пелорина остановилась с ошибкой</source>
        <translation>Protection removed: the Pelorin service stopped with an error</translation>
    </message>
    <message>
        <source>Трафик идёт напрямую, без VPN.</source>
        <translation>Traffic goes directly, without the VPN.</translation>
    </message>
    <message>
        <source>Перезапустите службу:</source>
        <translation>Restart the service:</translation>
    </message>
    <message>
        <source>Причину сбоя покажет:</source>
        <translation>The cause of the failure is shown by:</translation>
    </message>
    <message>
        <source>Служба Пелорина не запущена</source>
        <translation>The Pelorin service is not running</translation>
    </message>
    <message>
        <source>запустите её:</source>
        <translation>start it:</translation>
    </message>
    <message>
        <source>Нет доступа к службе</source>
        <translation>No access to the service</translation>
    </message>
    <message>
        <source>добавьте пользователя в группу pelorin</source>
        <translation>add the user to the pelorin group</translation>
    </message>
</context>
<context>
    <name>ButtonsGallery</name>
    <message>
        <source>Кнопка</source>
        <translation>Button</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Удалить…</source>
        <translation>Delete…</translation>
    </message>
</context>
<context>
    <name>CertificateTrustBox</name>
    <message>
        <source>Отпечаток не добавлен.</source>
        <translation>The fingerprint was not added.</translation>
    </message>
    <message>
        <source>Проверка</source>
        <translation>Verification</translation>
    </message>
    <message>
        <source>системные корневые и доверенные отпечатки: %1</source>
        <translation>system root certificates and trusted fingerprints: %1</translation>
    </message>
    <message>
        <source>по системным корневым сертификатам</source>
        <translation>against the system root certificates</translation>
    </message>
    <message>
        <source>Владелец</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Владелец сертификата: %1</source>
        <translation>Certificate subject: %1</translation>
    </message>
    <message>
        <source>Издатель</source>
        <translation>Issuer</translation>
    </message>
    <message>
        <source>Издатель сертификата: %1</source>
        <translation>Certificate issuer: %1</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>Отпечаток SHA-256: %1</source>
        <translation>SHA-256 fingerprint: %1</translation>
    </message>
    <message>
        <source>Скопировать отпечаток</source>
        <translation>Copy fingerprint</translation>
    </message>
    <message>
        <source>Доверять этому сертификату</source>
        <translation>Trust this certificate</translation>
    </message>
    <message>
        <source>Отпечаток попадёт в профиль, подключение включится снова</source>
        <translation>The fingerprint will be saved in the profile and the connection will turn on again</translation>
    </message>
</context>
<context>
    <name>CheckCatalog</name>
    <message>
        <source>Сбой — %1. Делает: %2.</source>
        <translation>Failure: %1. Action: %2.</translation>
    </message>
    <message>
        <source>все</source>
        <translation>all</translation>
    </message>
    <message>
        <source>выход</source>
        <translation>exit node</translation>
    </message>
    <message>
        <source>Агент этой версии не отдаёт справочник проверок. Обновите Пелорин.</source>
        <translation>This version of the agent does not provide the checks catalog. Update Pelorin.</translation>
    </message>
    <message>
        <source>Справочник проверок пришёл в неожиданном виде.</source>
        <translation>The checks catalog arrived in an unexpected form.</translation>
    </message>
</context>
<context>
    <name>CheckOverrideRow</name>
    <message>
        <source>Сбой — %1. Делает: %2.</source>
        <translation>Failure: %1. Action: %2.</translation>
    </message>
    <message>
        <source>вкл.</source>
        <translation>on</translation>
    </message>
    <message>
        <source>выкл.</source>
        <translation>off</translation>
    </message>
    <message>
        <source>Как в общих</source>
        <translation>As in general settings</translation>
    </message>
    <message>
        <source>Включено</source>
        <translation>On</translation>
    </message>
    <message>
        <source>Выключено</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>Проверка работает</source>
        <translation>The check is running</translation>
    </message>
    <message>
        <source>Проверка выключена</source>
        <translation>The check is turned off</translation>
    </message>
    <message>
        <source>выключить нельзя</source>
        <translation>cannot be turned off</translation>
    </message>
</context>
<context>
    <name>ChecksEditor</name>
    <message>
        <source>Подключение не выбрано</source>
        <translation>No connection selected</translation>
    </message>
    <message>
        <source>Загружаем настройки…</source>
        <translation>Loading settings…</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>No connection to the agent</translation>
    </message>
    <message>
        <source>Подключение не найдено</source>
        <translation>Connection not found</translation>
    </message>
    <message>
        <source>Загружаем справочник проверок…</source>
        <translation>Loading the checks catalog…</translation>
    </message>
    <message>
        <source>Справочник проверок недоступен</source>
        <translation>The checks catalog is unavailable</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Проверки подключения</source>
        <translation>Connection checks</translation>
    </message>
    <message>
        <source>Не удалось изменить проверку</source>
        <translation>Could not change the check</translation>
    </message>
    <message>
        <source>Скрыть</source>
        <translation>Dismiss</translation>
    </message>
    <message>
        <source>Проверки этого подключения</source>
        <translation>Checks of this connection</translation>
    </message>
    <message>
        <source>«Как в общих» берёт значение с вкладки «Регламент». Так можно оставить одну проверку и смотреть, что именно ломается. Изменения применяются сразу.</source>
        <translation>“As in general settings” takes the value from the “Checks &amp; repair” tab. This way you can keep a single check and see exactly what breaks. Changes apply immediately.</translation>
    </message>
    <message>
        <source>Действие восстановления</source>
        <translation>Recovery action</translation>
    </message>
    <message>
        <source>Сейчас</source>
        <translation>Now</translation>
    </message>
    <message>
        <source>Открыть «Регламент»</source>
        <translation>Open “Checks &amp; repair”</translation>
    </message>
</context>
<context>
    <name>ConfirmDialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Понятно</source>
        <translation>Got it</translation>
    </message>
</context>
<context>
    <name>ConnectionCard</name>
    <message>
        <source>Состояние</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Профиль</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>Проверки</source>
        <translation>Checks</translation>
    </message>
    <message>
        <source>Журнал</source>
        <translation>Log</translation>
    </message>
</context>
<context>
    <name>ConnectionEmptyState</name>
    <message>
        <source>Подключений пока нет</source>
        <translation>No connections yet</translation>
    </message>
    <message>
        <source>Добавьте внутреннюю сеть FortiGate: шлюз, логин, пароль и IP или домены, которые пойдут в туннель. Профили openfortivpn (.conf) можно импортировать.</source>
        <translation>Add a FortiGate internal network: the gateway, login, password and the IPs or domains that will go into the tunnel. openfortivpn profiles (.conf) can be imported.</translation>
    </message>
    <message>
        <source>Новое подключение</source>
        <translation>New connection</translation>
    </message>
    <message>
        <source>Импорт профилей openfortivpn…</source>
        <translation>Import openfortivpn profiles…</translation>
    </message>
    <message>
        <source>Или выход в интернет через WireGuard</source>
        <translation>Or an exit node through WireGuard</translation>
    </message>
</context>
<context>
    <name>ConnectionHeader</name>
    <message>
        <source>Проверить маршрут: показать маршруты для сервера, адреса профиля и DNS</source>
        <translation>Check route: show the routes for the server, the profile addresses and DNS</translation>
    </message>
    <message>
        <source>Показать маршруты для сервера, адреса профиля и DNS</source>
        <translation>Show the routes for the server, the profile addresses and DNS</translation>
    </message>
    <message>
        <source>Служба не отвечает</source>
        <translation>The service is not responding</translation>
    </message>
    <message>
        <source>Выключить подключение</source>
        <translation>Turn the connection off</translation>
    </message>
    <message>
        <source>Включить подключение</source>
        <translation>Turn the connection on</translation>
    </message>
    <message>
        <source>Заполните поля и нажмите «Добавить»: ключ клиента уже создан</source>
        <translation>Fill in the fields and click “Add”: the client key has already been created</translation>
    </message>
    <message>
        <source>Заполните поля и нажмите «Добавить»</source>
        <translation>Fill in the fields and click “Add”</translation>
    </message>
    <message>
        <source>Проверить маршрут…</source>
        <translation>Check route…</translation>
    </message>
    <message>
        <source>Проверить маршрут</source>
        <translation>Check route</translation>
    </message>
    <message>
        <source>Подключение «%1»</source>
        <translation>Connection “%1”</translation>
    </message>
</context>
<context>
    <name>ConnectionList</name>
    <message>
        <source>Список подключений</source>
        <translation>List of connections</translation>
    </message>
    <message>
        <source>Выход в интернет</source>
        <translation>Exit node</translation>
    </message>
    <message>
        <source>Внутренние сети</source>
        <translation>Internal networks</translation>
    </message>
    <message>
        <source>Добавить внутреннюю сеть</source>
        <translation>Add an internal network</translation>
    </message>
    <message>
        <source>Прямо в интернет</source>
        <translation>Direct to the Internet</translation>
    </message>
    <message>
        <source>Не сохранено</source>
        <translation>Not saved</translation>
    </message>
</context>
<context>
    <name>ConnectionListRow</name>
    <message>
        <source>есть несохранённые изменения</source>
        <translation>has unsaved changes</translation>
    </message>
    <message>
        <source>Есть несохранённые изменения</source>
        <translation>There are unsaved changes</translation>
    </message>
</context>
<context>
    <name>ConnectionLogView</name>
    <message>
        <source>Агент не ответил.</source>
        <translation>The agent did not answer.</translation>
    </message>
    <message>
        <source>Следить за концом</source>
        <translation>Follow the end</translation>
    </message>
    <message>
        <source>Очистить журнал «%1»?</source>
        <translation>Clear the log of “%1”?</translation>
    </message>
    <message>
        <source>Очистить журнал подключения?</source>
        <translation>Clear the connection log?</translation>
    </message>
    <message>
        <source>Не удалось прочитать журнал</source>
        <translation>Could not read the log</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Не удалось удалить старые файлы журнала</source>
        <translation>Could not delete the old log files</translation>
    </message>
    <message>
        <source>Подключение не выбрано</source>
        <translation>No connection selected</translation>
    </message>
    <message>
        <source>Журнал пуст</source>
        <translation>The log is empty</translation>
    </message>
    <message>
        <source>Сюда пишутся вывод туннеля, отпечаток сертификата сервера и каждый поставленный или снятый маршрут.</source>
        <translation>The tunnel output, the server certificate fingerprint and every route added or removed are written here.</translation>
    </message>
</context>
<context>
    <name>ConnectionLogsBrowser</name>
    <message>
        <source>Подключение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Подключений нет</source>
        <translation>No connections</translation>
    </message>
    <message>
        <source>У каждого подключения свой журнал: он появится, когда подключение включат.</source>
        <translation>Each connection has its own log: it appears when the connection is turned on.</translation>
    </message>
</context>
<context>
    <name>ConnectionSwitch</name>
    <message>
        <source>Подключение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Выключить</source>
        <translation>Turn off</translation>
    </message>
    <message>
        <source>Включить</source>
        <translation>Turn on</translation>
    </message>
    <message>
        <source>Служба не отвечает</source>
        <translation>The service is not responding</translation>
    </message>
</context>
<context>
    <name>ConnectionsPane</name>
    <message>
        <source>Подключения</source>
        <translation>Connections</translation>
    </message>
    <message>
        <source>Прямо в интернет</source>
        <translation>Direct to the Internet</translation>
    </message>
    <message>
        <source>Связь с агентом…</source>
        <translation>Connecting to the agent…</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>No connection to the agent</translation>
    </message>
    <message>
        <source>Подключения появятся, когда связь восстановится.</source>
        <translation>Connections will appear when the connection is restored.</translation>
    </message>
    <message>
        <source>Выберите подключение</source>
        <translation>Choose a connection</translation>
    </message>
    <message>
        <source>Слева — внутренние сети, выходы в интернет и общий список «Прямо в интернет».</source>
        <translation>On the left: internal networks, exit nodes and the shared “Direct to the Internet” list.</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>CopyButton</name>
    <message>
        <source>Скопировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Copied</translation>
    </message>
</context>
<context>
    <name>CountryCombo</name>
    <message>
        <source>Страна</source>
        <translation>Country</translation>
    </message>
    <message>
        <source>Не указана</source>
        <translation>Not set</translation>
    </message>
</context>
<context>
    <name>DialogsGallery</name>
    <message>
        <source>Удалить подключение «Офис»?</source>
        <translation>Delete the connection “Office”?</translation>
    </message>
    <message>
        <source>Подключение и его пароль будут удалены с этого компьютера.</source>
        <translation>The connection and its password will be removed from this computer.</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
</context>
<context>
    <name>DirectListEditor</name>
    <message>
        <source>Список «Прямо в интернет»</source>
        <translation>The “Direct to the Internet” list</translation>
    </message>
    <message>
        <source>Прямо в интернет</source>
        <translation>Direct to the Internet</translation>
    </message>
    <message>
        <source>Один список на все выходы: эти адреса идут через провайдера, мимо VPS</source>
        <translation>One list for all exit nodes: these addresses go through your provider, bypassing the VPS</translation>
    </message>
    <message>
        <source>Новый набор</source>
        <translation>New set</translation>
    </message>
    <message>
        <source>Домены в наборах резолвятся через DNS вашей сети, не через DNS выхода, и покрывают поддомены. Адреса шлюзов FortiGate и серверов WireGuard сюда писать не нужно: они и так идут напрямую. Запись, которая пересекается с внутренним подключением, остаётся в его туннеле.</source>
        <translation>Domains in sets are resolved through your network’s DNS, not the exit node’s DNS, and cover subdomains. FortiGate gateway and WireGuard server addresses do not need to be listed here: they go directly anyway. An entry that overlaps an internal connection stays in that connection’s tunnel.</translation>
    </message>
    <message>
        <source>Как резолвятся домены сейчас</source>
        <translation>How domains resolve now</translation>
    </message>
    <message>
        <source>Если DNS сети не ответил, прежние адреса остаются, пока не истекли. В выход такое имя не отправляется.</source>
        <translation>If the network DNS did not answer, the previous addresses stay until they expire. Such a name is not sent to the exit.</translation>
    </message>
</context>
<context>
    <name>DirectSetsSection</name>
    <message>
        <source>Сетей: %1, доменов: %2</source>
        <translation>Networks: %1, domains: %2</translation>
    </message>
    <message>
        <source>Наборы с сайта</source>
        <translation>Sets from the site</translation>
    </message>
    <message>
        <source>Страна: %1. Наборы обновляются сами раз в сутки; включённый набор действует сразу.</source>
        <translation>Country: %1. Sets update on their own once a day; an enabled set takes effect immediately.</translation>
    </message>
    <message>
        <source>Сайт недоступен в этой сборке.</source>
        <translation>The site is not available in this build.</translation>
    </message>
    <message>
        <source>Для вашего региона наборов пока нет.</source>
        <translation>There are no sets for your region yet.</translation>
    </message>
    <message>
        <source>Наборов нет</source>
        <translation>No sets</translation>
    </message>
    <message>
        <source>Скрыть состав</source>
        <translation>Hide contents</translation>
    </message>
    <message>
        <source>Состав</source>
        <translation>Contents</translation>
    </message>
    <message>
        <source>Адреса и сети</source>
        <translation>Addresses and networks</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Domains</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Снят с сайта: не действует, пока сайт его не вернёт</source>
        <translation>Removed from the site: inactive until the site brings it back</translation>
    </message>
    <message>
        <source>Обновить сейчас</source>
        <translation>Refresh now</translation>
    </message>
    <message>
        <source>Мои наборы</source>
        <translation>My sets</translation>
    </message>
    <message>
        <source>Свои наборы и комментарии синхронизируются между вашими устройствами вместе с остальными настройками.</source>
        <translation>Your sets and comments sync between your devices together with the other settings.</translation>
    </message>
    <message>
        <source>Записей: %1</source>
        <translation>Entries: %1</translation>
    </message>
    <message>
        <source>Изменить</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>Наборов пока нет. Новый набор создаётся кнопкой «+» вверху справа.</source>
        <translation>No sets yet. Create one with the “+” button at the top right.</translation>
    </message>
    <message>
        <source>Всего мимо VPN: сетей и адресов — %1, доменов — %2.</source>
        <translation>In total outside the VPN: networks and addresses — %1, domains — %2.</translation>
    </message>
</context>
<context>
    <name>DomainStatusRow</name>
    <message>
        <source>ещё не резолвился</source>
        <translation>not resolved yet</translation>
    </message>
</context>
<context>
    <name>EditorFrame</name>
    <message>
        <source>Остальные поля можно сохранить: секреты останутся прежними.</source>
        <translation>The other fields can be saved: the secrets stay as they were.</translation>
    </message>
    <message>
        <source>Форма не открылась</source>
        <translation>The form did not open</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Связь с агентом потеряна.</source>
        <translation>The connection to the agent was lost.</translation>
    </message>
    <message>
        <source>Набранное хранится в окне и вернётся в форму, когда связь восстановится. Сохранить можно будет после этого.</source>
        <translation>What you typed is kept in the window and will return to the form when the connection is restored. You will be able to save after that.</translation>
    </message>
    <message>
        <source>Удаление не выполнено</source>
        <translation>Not deleted</translation>
    </message>
</context>
<context>
    <name>ExitEditor</name>
    <message>
        <source>Нидерланды</source>
        <translation>Netherlands</translation>
    </message>
    <message>
        <source>%1 Серверу нужен только публичный ключ компьютера — его подставляет скрипт для VPS.</source>
        <translation>%1 The server only needs the computer’s public key — the VPS script fills it in.</translation>
    </message>
    <message>
        <source>Приватный и общий ключи лежат в хранилище секретов. Серверу нужен только публичный ключ компьютера — его подставляет скрипт для VPS.</source>
        <translation>The private and preshared keys are in the secret store. The server only needs the computer’s public key — the VPS script fills it in.</translation>
    </message>
    <message>
        <source>Редактор выхода</source>
        <translation>Exit node editor</translation>
    </message>
    <message>
        <source>Агент не прислал ключ</source>
        <translation>The agent did not send a key</translation>
    </message>
    <message>
        <source>Выход не выбран</source>
        <translation>No exit node selected</translation>
    </message>
    <message>
        <source>Выберите выход в списке или добавьте новый.</source>
        <translation>Choose an exit node in the list or add a new one.</translation>
    </message>
    <message>
        <source>Открываем выход…</source>
        <translation>Opening the exit node…</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Выполнение скрипта остановлено: окно скрипта закрылось до ответа сервера.</source>
        <translation>The script run was stopped: the script window closed before the server answered.</translation>
    </message>
    <message>
        <source>Сервер мог успеть измениться. Запустите скрипт для VPS ещё раз, чтобы закончить настройку.</source>
        <translation>The server may already have changed. Run the VPS script again to finish the setup.</translation>
    </message>
    <message>
        <source>Добавить этот компьютер на VPS…</source>
        <translation>Add this computer to the VPS…</translation>
    </message>
    <message>
        <source>Скрипт для VPS…</source>
        <translation>VPS script…</translation>
    </message>
    <message>
        <source>Скрипт уже выполнен</source>
        <translation>Script already run</translation>
    </message>
    <message>
        <source>Сервер выхода</source>
        <translation>Exit node server</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Страна</source>
        <translation>Country</translation>
    </message>
    <message>
        <source>Адрес VPS</source>
        <translation>VPS address</translation>
    </message>
    <message>
        <source>Порт UDP</source>
        <translation>UDP port</translation>
    </message>
    <message>
        <source>Маскировка WireGuard</source>
        <translation>WireGuard masking</translation>
    </message>
    <message>
        <source>Ключи WireGuard</source>
        <translation>WireGuard keys</translation>
    </message>
    <message>
        <source>Публичный ключ сервера</source>
        <translation>Server public key</translation>
    </message>
    <message>
        <source>печатает скрипт для VPS</source>
        <translation>printed by the VPS script</translation>
    </message>
    <message>
        <source>Приватный ключ компьютера</source>
        <translation>Computer private key</translation>
    </message>
    <message>
        <source>в хранилище секретов</source>
        <translation>in the secret store</translation>
    </message>
    <message>
        <source>Новый…</source>
        <translation>New…</translation>
    </message>
    <message>
        <source>Создать новый приватный ключ</source>
        <translation>Create a new private key</translation>
    </message>
    <message>
        <source>Публичный ключ компьютера</source>
        <translation>Computer public key</translation>
    </message>
    <message>
        <source>Публичный ключ компьютера: %1</source>
        <translation>Computer public key: %1</translation>
    </message>
    <message>
        <source>Скопировать публичный ключ</source>
        <translation>Copy public key</translation>
    </message>
    <message>
        <source>появится с приватным ключом</source>
        <translation>will appear with the private key</translation>
    </message>
    <message>
        <source>Общий ключ (PSK)</source>
        <translation>Preshared key (PSK)</translation>
    </message>
    <message>
        <source>необязательно</source>
        <translation>optional</translation>
    </message>
    <message>
        <source>Создать</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>Создать общий ключ</source>
        <translation>Create a preshared key</translation>
    </message>
    <message>
        <source>Показывать ключи</source>
        <translation>Show keys</translation>
    </message>
    <message>
        <source>Создан новый ключ. Сервер не узнает этот компьютер, пока в его wg0.conf не впишут новый публичный ключ.</source>
        <translation>A new key was created. The server will not recognize this computer until the new public key is added to its wg0.conf.</translation>
    </message>
    <message>
        <source>Сохраните выход и снова запустите скрипт для VPS.</source>
        <translation>Save the exit node and run the VPS script again.</translation>
    </message>
    <message>
        <source>Выход сохранён. Запустите скрипт для VPS ещё раз: он впишет новый ключ на сервер.</source>
        <translation>The exit node is saved. Run the VPS script once more: it will add the new key to the server.</translation>
    </message>
    <message>
        <source>Хранилище секретов не отдало ключи этого выхода.</source>
        <translation>The secret store did not return the keys of this exit node.</translation>
    </message>
    <message>
        <source>Туннель</source>
        <translation>Tunnel</translation>
    </message>
    <message>
        <source>Пока выход включён, systemd-resolved спрашивает службу Пелорина на 127.0.0.1, а служба передаёт запросы этому DNS через туннель: нужен DNS на VPS или публичный, достижимый через туннель. Домены внутренних сетей и списка «Прямо в интернет» по-прежнему резолвятся своими DNS.</source>
        <translation>While the exit node is on, systemd-resolved asks the Pelorin service at 127.0.0.1, and the service forwards the queries to this DNS through the tunnel: you need a DNS on the VPS or a public one reachable through the tunnel. Domains of the internal networks and of the “Direct to the Internet” list are still resolved by their own DNS.</translation>
    </message>
    <message>
        <source>Адрес компьютера в туннеле</source>
        <translation>Computer address in the tunnel</translation>
    </message>
    <message>
        <source>Адрес выбирает сервер, когда выполняется скрипт для VPS, и Пелорин подставляет его сам. Вручную менять не нужно.</source>
        <translation>The server picks the address when the VPS script runs, and Pelorin fills it in for you. There is no need to change it by hand.</translation>
    </message>
    <message>
        <source>DNS</source>
        <translation>DNS</translation>
    </message>
    <message>
        <source>MTU</source>
        <translation>MTU</translation>
    </message>
    <message>
        <source>Keepalive, с</source>
        <translation>Keepalive, s</translation>
    </message>
    <message>
        <source>Keepalive, секунд</source>
        <translation>Keepalive, seconds</translation>
    </message>
    <message>
        <source>0 — выключен</source>
        <translation>0 — off</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Для Ubuntu 24.04 или Debian 12. Повторный запуск дописывает этот компьютер и не удаляет остальные, а сервер переводит в режим маскировки из формы. На втором компьютере делать ничего особого не нужно: Пелорин создаст ключ, скрипт выберет свободный адрес в туннеле, и адрес подставится в форму.</source>
        <translation>For Ubuntu 24.04 or Debian 12. Running it again adds this computer, keeps the other peers and puts the server into the masking mode chosen in the form. Nothing special is needed on a second computer: Pelorin creates the key, the script picks a free tunnel address, and the address is filled into the form.</translation>
    </message>
    <message>
        <source>Удалить «%1»?</source>
        <translation>Delete “%1”?</translation>
    </message>
    <message>
        <source>выход</source>
        <translation>exit node</translation>
    </message>
    <message>
        <source>Выход выключится, маршруты и DNS вернутся как были, ключи удалятся из хранилища секретов.</source>
        <translation>The exit node will turn off, routes and DNS will be restored as they were, and the keys will be removed from the secret store.</translation>
    </message>
    <message>
        <source>Удалить выход</source>
        <translation>Delete exit node</translation>
    </message>
    <message>
        <source>Создать новый ключ этого компьютера?</source>
        <translation>Create a new key for this computer?</translation>
    </message>
    <message>
        <source>Сервер перестанет узнавать этот компьютер, пока в его wg0.conf не впишут новый публичный ключ. Проще всего — сохранить и снова запустить скрипт для VPS.</source>
        <translation>The server will stop recognizing this computer until the new public key is added to its wg0.conf. The easiest way is to save and run the VPS script again.</translation>
    </message>
    <message>
        <source>Создать новый ключ</source>
        <translation>Create a new key</translation>
    </message>
    <message>
        <source>Ключ не создан</source>
        <translation>Key not created</translation>
    </message>
</context>
<context>
    <name>ExitStatusView</name>
    <message>
        <source>Профиль изменён на другом устройстве. Туннель работает по старым настройкам, пока его не переподключить.</source>
        <translation>The profile was changed on another device. The tunnel keeps running with the old settings until it is reconnected.</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Exit node</translation>
    </message>
    <message>
        <source>Внешний IPv4</source>
        <translation>External IPv4</translation>
    </message>
    <message>
        <source>проверяется…</source>
        <translation>checking…</translation>
    </message>
    <message>
        <source>Рукопожатие</source>
        <translation>Handshake</translation>
    </message>
    <message>
        <source>Сервер WireGuard</source>
        <translation>WireGuard server</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Выход включён и ждёт своей очереди: причина — выше.</source>
        <translation>The exit node is on and waiting for its turn: the reason is above.</translation>
    </message>
    <message>
        <source>Включите выход переключателем вверху. Включение гасит другой выход, если он был включён.</source>
        <translation>Turn the exit node on with the switch at the top. Turning it on turns off the other exit node if it was on.</translation>
    </message>
    <message>
        <source>DNS на время выхода</source>
        <translation>DNS while the exit node is on</translation>
    </message>
    <message>
        <source>Прямо в интернет</source>
        <translation>Direct to the Internet</translation>
    </message>
    <message>
        <source>Один список на все выходы: эти адреса идут через провайдера, мимо VPS.</source>
        <translation>One list for all exit nodes: these addresses go through your provider, bypassing the VPS.</translation>
    </message>
    <message>
        <source>Записей</source>
        <translation>Entries</translation>
    </message>
    <message>
        <source>Открыть список «Прямо в интернет»</source>
        <translation>Open the “Direct to the Internet” list</translation>
    </message>
</context>
<context>
    <name>ExportFlow</name>
    <message>
        <source>Файл будет содержать пароли и ключи</source>
        <translation>The file will contain passwords and keys</translation>
    </message>
    <message>
        <source>В файл попадут пароли FortiGate и ключи WireGuard. Читать его сможет только ваша учётная запись. Не кладите файл в git и не пересылайте.</source>
        <translation>The file will include FortiGate passwords and WireGuard keys. Only your account will be able to read it. Do not put the file in git or send it to anyone.</translation>
    </message>
    <message>
        <source>Продолжить…</source>
        <translation>Continue…</translation>
    </message>
    <message>
        <source>Экспорт настроек</source>
        <translation>Export settings</translation>
    </message>
    <message>
        <source>В файле будут пароли и ключи. Не кладите его в git и не пересылайте.</source>
        <translation>The file will contain passwords and keys. Do not put it in git or send it to anyone.</translation>
    </message>
    <message>
        <source>Экспортировать</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Настройки Пелорина (*.pelorin.json)</source>
        <translation>Pelorin settings (*.pelorin.json)</translation>
    </message>
    <message>
        <source>JSON (*.json)</source>
        <translation>JSON (*.json)</translation>
    </message>
</context>
<context>
    <name>FieldPassword</name>
    <message>
        <source>Скрыть пароль</source>
        <translation>Hide password</translation>
    </message>
    <message>
        <source>Показать пароль</source>
        <translation>Show password</translation>
    </message>
</context>
<context>
    <name>FileDialog</name>
    <message>
        <source>File name</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
</context>
<context>
    <name>FilePicker</name>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Заменить файл «%1»?</source>
        <translation>Replace the file “%1”?</translation>
    </message>
    <message>
        <source>Файл с таким именем уже есть в папке «%1». Замена перезапишет его содержимое.</source>
        <translation>A file with this name already exists in the folder “%1”. Replacing it will overwrite its contents.</translation>
    </message>
    <message>
        <source>Выбрано файлов: %1</source>
        <translation>Files selected: %1</translation>
    </message>
    <message>
        <source>Это окно выбора файла берёт по одному файлу. Выберите ещё один или продолжайте с выбранными.</source>
        <translation>This file chooser takes one file at a time. Choose another one or continue with the selected files.</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Заменить</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>Выбрать ещё…</source>
        <translation>Choose more…</translation>
    </message>
</context>
<context>
    <name>FormController</name>
    <message>
        <source>Форма ещё не открыта</source>
        <translation>The form is not open yet</translation>
    </message>
    <message>
        <source>Сохранение уже идёт</source>
        <translation>Saving is already under way</translation>
    </message>
</context>
<context>
    <name>FortiImportFlow</name>
    <message>
        <source>Импорт не выполнен</source>
        <translation>Import failed</translation>
    </message>
    <message>
        <source>Импорт профилей openfortivpn</source>
        <translation>Import openfortivpn profiles</translation>
    </message>
    <message>
        <source>Выберите файлы настроек openfortivpn (.conf). Пелорин перенесёт шлюз, логин, пароль и отпечатки сертификата; адреса и домены вы впишете сами.</source>
        <translation>Choose openfortivpn configuration files (.conf). Pelorin will carry over the gateway, login, password and certificate fingerprints; you add the addresses and domains yourself.</translation>
    </message>
    <message>
        <source>Импортировать</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>Настройки openfortivpn (*.conf)</source>
        <translation>openfortivpn settings (*.conf)</translation>
    </message>
    <message>
        <source>Все файлы (*)</source>
        <translation>All files (*)</translation>
    </message>
</context>
<context>
    <name>GatewayPauseDialog</name>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Подключить</source>
        <translation>Connect</translation>
    </message>
</context>
<context>
    <name>GeneralCheckRow</name>
    <message>
        <source>Сбой — %1. Делает: %2.</source>
        <translation>Failure: %1. Action: %2.</translation>
    </message>
    <message>
        <source>Выключить нельзя: повторять вход с тем же неверным паролем бессмысленно, а сервер может заблокировать учётную запись.</source>
        <translation>Cannot be turned off: repeating sign-in with the same wrong password is pointless, and the server may lock the account.</translation>
    </message>
    <message>
        <source>У выхода — «%1»: %2.</source>
        <translation>For the exit node: “%1”: %2.</translation>
    </message>
</context>
<context>
    <name>ImportFlow</name>
    <message>
        <source>Импорт не выполнен</source>
        <translation>Import failed</translation>
    </message>
    <message>
        <source>Импорт настроек</source>
        <translation>Import settings</translation>
    </message>
    <message>
        <source>Выберите файл .pelorin.json. Перед заменой Пелорин покажет, что в нём.</source>
        <translation>Choose a .pelorin.json file. Pelorin will show what is in it before replacing anything.</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Настройки Пелорина (*.pelorin.json *.json)</source>
        <translation>Pelorin settings (*.pelorin.json *.json)</translation>
    </message>
    <message>
        <source>Все файлы (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>Заменить настройки из «%1»?</source>
        <translation>Replace the settings with those from “%1”?</translation>
    </message>
    <message>
        <source>В файле: %1.

Текущие настройки будут заменены, активные подключения выключены. Пароли и ключи в хранилище секретов перезапишутся из файла.</source>
        <translation>The file contains: %1.

The current settings will be replaced and active connections turned off. Passwords and keys in the secret store will be overwritten from the file.</translation>
    </message>
    <message>
        <source>Заменить настройки</source>
        <translation>Replace settings</translation>
    </message>
</context>
<context>
    <name>ImportNotes</name>
    <message>
        <source>Импорт из «%1»</source>
        <translation>Import from “%1”</translation>
    </message>
    <message>
        <source>Адресов и доменов в нём нет: впишите ниже, что должно идти в туннель, и нажмите «Добавить».</source>
        <translation>It has no addresses or domains: enter below what should go into the tunnel and click “Add”.</translation>
    </message>
</context>
<context>
    <name>InternalStatusView</name>
    <message>
        <source>Сертификат шлюза</source>
        <translation>Gateway certificate</translation>
    </message>
    <message>
        <source>Проверка</source>
        <translation>Verification</translation>
    </message>
    <message>
        <source>Владелец</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Издатель</source>
        <translation>Issuer</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>Скопировать отпечаток</source>
        <translation>Copy fingerprint</translation>
    </message>
    <message>
        <source>Доверять этому сертификату</source>
        <translation>Trust this certificate</translation>
    </message>
    <message>
        <source>Отпечаток попадёт в профиль, подключение включится снова</source>
        <translation>The fingerprint will be saved in the profile and the connection will turn on again</translation>
    </message>
    <message>
        <source>Профиль изменён на другом устройстве. Туннель работает по старым настройкам, пока его не переподключить.</source>
        <translation>The profile was changed on another device. The tunnel keeps running with the old settings until it is reconnected.</translation>
    </message>
    <message>
        <source>Исправить логин или пароль</source>
        <translation>Fix username or password</translation>
    </message>
    <message>
        <source>Подключить сейчас</source>
        <translation>Connect now</translation>
    </message>
    <message>
        <source>Подключиться здесь. Если шлюз держит другое устройство, Пелорин спросит, на сколько поставить его на паузу.</source>
        <translation>Connect on this computer. If another device holds the gateway, Pelorin will ask how long to pause it.</translation>
    </message>
    <message>
        <source>Туннель</source>
        <translation>Tunnel</translation>
    </message>
    <message>
        <source>Шлюз FortiGate</source>
        <translation>FortiGate gateway</translation>
    </message>
    <message>
        <source>DNS доменов</source>
        <translation>Domain DNS</translation>
    </message>
    <message>
        <source>Шлюз</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>Подключение включено и ждёт своей очереди: причина — выше.</source>
        <translation>The connection is on and waiting for its turn: the reason is above.</translation>
    </message>
    <message>
        <source>Что идёт в туннель</source>
        <translation>What goes into the tunnel</translation>
    </message>
    <message>
        <source>IPv4</source>
        <translation>IPv4</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Domains</translation>
    </message>
</context>
<context>
    <name>LeaveFormDialog</name>
    <message>
        <source>(не добавлено)</source>
        <translation>(not added)</translation>
    </message>
    <message>
        <source>Добавить и закрыть</source>
        <translation>Add and close</translation>
    </message>
    <message>
        <source>Сохранить и закрыть</source>
        <translation>Save and close</translation>
    </message>
    <message>
        <source>Добавить и выйти</source>
        <translation>Add and quit</translation>
    </message>
    <message>
        <source>Сохранить и выйти</source>
        <translation>Save and quit</translation>
    </message>
    <message>
        <source>Добавить и уйти</source>
        <translation>Add and leave</translation>
    </message>
    <message>
        <source>Сохранить и уйти</source>
        <translation>Save and leave</translation>
    </message>
    <message>
        <source>Закрыть без сохранения</source>
        <translation>Close without saving</translation>
    </message>
    <message>
        <source>Выйти без сохранения</source>
        <translation>Quit without saving</translation>
    </message>
    <message>
        <source>Уйти без сохранения</source>
        <translation>Leave without saving</translation>
    </message>
    <message>
        <source>Список «Прямо в интернет»</source>
        <translation>The “Direct to the Internet” list</translation>
    </message>
    <message>
        <source>Выход «%1»</source>
        <translation>Exit node “%1”</translation>
    </message>
    <message>
        <source>Подключение «%1»</source>
        <translation>Connection “%1”</translation>
    </message>
    <message>
        <source>Интерфейс завершится, и всё, что не сохранено, пропадёт.</source>
        <translation>The interface will quit, and everything that is not saved will be lost.</translation>
    </message>
    <message>
        <source>%1: связи с агентом нет, набранное хранится только в окне.</source>
        <translation>%1: there is no connection to the agent, what you typed is kept only in the window.</translation>
    </message>
    <message>
        <source>Если уйти, оно пропадёт: вернуть его будет нельзя.</source>
        <translation>If you leave, it will be lost and cannot be recovered.</translation>
    </message>
    <message>
        <source>Не сохранено: %1.</source>
        <translation>Not saved: %1.</translation>
    </message>
    <message>
        <source>Связи с агентом нет: набранное хранится только в окне.</source>
        <translation>There is no connection to the agent: what you typed is kept only in the window.</translation>
    </message>
    <message>
        <source>Если уйти, это пропадёт.</source>
        <translation>If you leave, this will be lost.</translation>
    </message>
    <message>
        <source>%1 ещё не добавлено.</source>
        <translation>%1 has not been added yet.</translation>
    </message>
    <message>
        <source>%1: есть несохранённые изменения.</source>
        <translation>%1: there are unsaved changes.</translation>
    </message>
    <message>
        <source>Если уйти, черновик останется в списке с пометкой «Не сохранено»; подключением он станет, когда вы нажмёте «Добавить».</source>
        <translation>If you leave, the draft stays in the list marked “Not saved”; it becomes a connection when you click “Add”.</translation>
    </message>
    <message>
        <source>Если уйти, они останутся в черновике и будут на месте, когда вы вернётесь, но в работу не пойдут, пока их не сохранить.</source>
        <translation>If you leave, the changes stay in the draft and will be there when you come back, but they will not take effect until you save them.</translation>
    </message>
    <message>
        <source>Закрыть Пелорин без сохранения?</source>
        <translation>Close Pelorin without saving?</translation>
    </message>
    <message>
        <source>Выйти без сохранения?</source>
        <translation>Quit without saving?</translation>
    </message>
    <message>
        <source>Уйти, не сохранив?</source>
        <translation>Leave without saving?</translation>
    </message>
    <message>
        <source>Остаться</source>
        <translation>Stay</translation>
    </message>
</context>
<context>
    <name>LogActions</name>
    <message>
        <source>Очистить журнал?</source>
        <translation>Clear the log?</translation>
    </message>
    <message>
        <source>Ротированные файлы журнала будут удалены, а строки в текущем файле скрыты в этом окне. Запись продолжается.</source>
        <translation>Rotated log files will be deleted and the lines in the current file hidden in this window. Logging continues.</translation>
    </message>
    <message>
        <source>Не удалось открыть журнал</source>
        <translation>Could not open the log</translation>
    </message>
    <message>
        <source>Не удалось открыть каталог журналов</source>
        <translation>Could not open the log folder</translation>
    </message>
    <message>
        <source>Открыть журнал</source>
        <translation>Open log</translation>
    </message>
    <message>
        <source>Показать в папке</source>
        <translation>Show in folder</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Удалить ротированные файлы и спрятать текущие строки. Запись продолжается.</source>
        <translation>Remove rotated files and hide the current lines. Logging continues.</translation>
    </message>
    <message>
        <source>Система не нашла программу для этого адреса. Путь можно скопировать и открыть вручную.</source>
        <translation>The system found no program for this address. You can copy the path and open it manually.</translation>
    </message>
    <message>
        <source>Скопировать путь</source>
        <translation>Copy path</translation>
    </message>
</context>
<context>
    <name>LogLinesView</name>
    <message>
        <source>Журнал подключения</source>
        <translation>Connection log</translation>
    </message>
</context>
<context>
    <name>LogTextView</name>
    <message>
        <source>Записей нет</source>
        <translation>No entries</translation>
    </message>
    <message>
        <source>Журнал</source>
        <translation>Log</translation>
    </message>
</context>
<context>
    <name>LogsPane</name>
    <message>
        <source>Регламентное задание</source>
        <translation>Checks &amp; repair</translation>
    </message>
    <message>
        <source>Подключения</source>
        <translation>Connections</translation>
    </message>
    <message>
        <source>Вид журнала</source>
        <translation>Log view</translation>
    </message>
</context>
<context>
    <name>NoticeStack</name>
    <message>
        <source>Не удалось переключить подключение</source>
        <translation>Could not switch the connection</translation>
    </message>
</context>
<context>
    <name>NoticeView</name>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>NoticesGallery</name>
    <message>
        <source>Настройки сохранены</source>
        <translation>Settings saved</translation>
    </message>
    <message>
        <source>Служба отвечает медленно</source>
        <translation>The service is answering slowly</translation>
    </message>
    <message>
        <source>Не удалось подключиться: шлюз не ответил за 30 секунд, проверьте адрес и порт.</source>
        <translation>Could not connect: the gateway did not answer within 30 seconds, check the address and port.</translation>
    </message>
    <message>
        <source>Компактный вид</source>
        <translation>Compact look</translation>
    </message>
</context>
<context>
    <name>OwnSetDialog</name>
    <message>
        <source>Новый набор</source>
        <translation>New set</translation>
    </message>
    <message>
        <source>Набор</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Адрес, сеть или домен</source>
        <translation>Address, network or domain</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Адреса и сети</source>
        <translation>Addresses and networks</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Domains</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Записей нет</source>
        <translation>No entries</translation>
    </message>
    <message>
        <source>Комментарий</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>Удалить запись</source>
        <translation>Delete entry</translation>
    </message>
    <message>
        <source>Можно вставить сразу несколько записей: по одной в строке или через запятую. Комментарий пишется после «#». Домен покрывает и его поддомены.</source>
        <translation>You can paste several entries at once: one per line or separated by commas. A comment goes after “#”. A domain also covers its subdomains.</translation>
    </message>
    <message>
        <source>Удалить набор</source>
        <translation>Delete set</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Удалить набор «%1»?</source>
        <translation>Delete the set “%1”?</translation>
    </message>
    <message>
        <source>Набор удалится и на других ваших устройствах, которые синхронизируют настройки.</source>
        <translation>The set will also be deleted on your other devices that sync settings.</translation>
    </message>
</context>
<context>
    <name>PagesGallery</name>
    <message>
        <source>Журналы</source>
        <translation>Logs</translation>
    </message>
    <message>
        <source>Записи службы и подключений</source>
        <translation>Records of the service and the connections</translation>
    </message>
    <message>
        <source>подключение начато</source>
        <translation>connection started</translation>
    </message>
    <message>
        <source>Проверки</source>
        <translation>Checks</translation>
    </message>
</context>
<context>
    <name>PanePlaceholder</name>
    <message>
        <source>Экран в работе</source>
        <translation>Screen in progress</translation>
    </message>
    <message>
        <source>Эта вкладка появится в одной из следующих сборок.</source>
        <translation>This tab will appear in one of the next builds.</translation>
    </message>
</context>
<context>
    <name>PathPromptDialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Укажите путь к файлу</source>
        <translation>Enter the file path</translation>
    </message>
    <message>
        <source>Нужен полный путь к файлу: он начинается с «/»</source>
        <translation>A full file path is needed: it starts with “/”</translation>
    </message>
    <message>
        <source>Такой файл уже есть. Нажмите «Заменить», чтобы записать поверх него.</source>
        <translation>This file already exists. Click “Replace” to write over it.</translation>
    </message>
    <message>
        <source>/home/user/файл</source>
        <translation>/home/user/file</translation>
    </message>
    <message>
        <source>/home/user/один.conf
/home/user/другой.conf</source>
        <translation>/home/user/one.conf
/home/user/another.conf</translation>
    </message>
    <message>
        <source>Полные пути, по одному в строке.</source>
        <translation>Full paths, one per line.</translation>
    </message>
    <message>
        <source>Полный путь к файлу.</source>
        <translation>The full path to the file.</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Заменить</source>
        <translation>Replace</translation>
    </message>
</context>
<context>
    <name>PhysicalRow</name>
    <message>
        <source>Физическая сеть</source>
        <translation>Physical network</translation>
    </message>
    <message>
        <source>нет Wi-Fi и Ethernet</source>
        <translation>no Wi-Fi or Ethernet</translation>
    </message>
</context>
<context>
    <name>PlatesGallery</name>
    <message>
        <source>Журнал не читается</source>
        <translation>The log cannot be read</translation>
    </message>
    <message>
        <source>Нет доступа к файлу журнала.</source>
        <translation>No access to the log file.</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Карточка</source>
        <translation>Card</translation>
    </message>
    <message>
        <source>Поверхность форм и сводок</source>
        <translation>The surface of forms and summaries</translation>
    </message>
    <message>
        <source>Нет подключений</source>
        <translation>No connections</translation>
    </message>
    <message>
        <source>Добавьте первое подключение.</source>
        <translation>Add the first connection.</translation>
    </message>
</context>
<context>
    <name>PreferencesPane</name>
    <message>
        <source>Не удалось открыть каталог с текстами лицензий: %1</source>
        <translation>Could not open the folder with the license texts: %1</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Обновления приходят через менеджер пакетов (apt).</source>
        <translation>Updates come through the package manager (apt).</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Открытые компоненты</source>
        <translation>Open-source components</translation>
    </message>
    <message>
        <source>Лицензии…</source>
        <translation>Licenses…</translation>
    </message>
    <message>
        <source>Открыть каталог с лицензиями открытых компонентов</source>
        <translation>Open the folder with the licenses of the open-source components</translation>
    </message>
    <message>
        <source>Приложение</source>
        <translation>App</translation>
    </message>
    <message>
        <source>Гасить подключения при выходе</source>
        <translation>Turn connections off on quit</translation>
    </message>
    <message>
        <source>Выключено — служба держит туннели и после «Выйти» в меню значка.</source>
        <translation>Off — the service keeps the tunnels up even after “Quit” in the tray icon menu.</translation>
    </message>
    <message>
        <source>Открывать Пелорин при входе в систему</source>
        <translation>Open Pelorin at login</translation>
    </message>
</context>
<context>
    <name>ProbeLineView</name>
    <message>
        <source>нет маршрута</source>
        <translation>no route</translation>
    </message>
    <message>
        <source>через %1</source>
        <translation>via %1</translation>
    </message>
    <message>
        <source>· ожидается %1</source>
        <translation>· expected %1</translation>
    </message>
</context>
<context>
    <name>ProfileEditor</name>
    <message>
        <source>TCP-проверка</source>
        <translation>TCP check</translation>
    </message>
    <message>
        <source>%1 В profiles.json и в журналы пароль не попадает.</source>
        <translation>%1 The password does not go into profiles.json or the logs.</translation>
    </message>
    <message>
        <source>Пароль хранится в службе секретов системы (libsecret). В profiles.json и в журналы он не попадает.</source>
        <translation>The password is stored in the system secret service (libsecret). It does not go into profiles.json or the logs.</translation>
    </message>
    <message>
        <source>Редактор подключения</source>
        <translation>Connection editor</translation>
    </message>
    <message>
        <source>пусто</source>
        <translation>empty</translation>
    </message>
    <message numerus="yes">
        <source>%n запись</source>
        <translation>
            <numerusform>%n entry</numerusform>
            <numerusform>%n entries</numerusform>
        </translation>
    </message>
    <message>
        <source>Подключение не выбрано</source>
        <translation>No connection selected</translation>
    </message>
    <message>
        <source>Выберите подключение в списке или добавьте новое.</source>
        <translation>Choose a connection in the list or add a new one.</translation>
    </message>
    <message>
        <source>Открываем подключение…</source>
        <translation>Opening the connection…</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Шлюз FortiGate</source>
        <translation>FortiGate gateway</translation>
    </message>
    <message>
        <source>SSL-VPN FortiGate в туннельном режиме, его ведёт openfortivpn. Порт обычно 443 или 10443. Область нужна, только если шлюз требует её в адресе входа.</source>
        <translation>FortiGate SSL-VPN in tunnel mode, run by openfortivpn. The port is usually 443 or 10443. The realm is needed only if the gateway requires it in the sign-in address.</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Офис</source>
        <translation>Office</translation>
    </message>
    <message>
        <source>Адрес шлюза</source>
        <translation>Gateway address</translation>
    </message>
    <message>
        <source>vpn.example.com или 203.0.113.10</source>
        <translation>vpn.example.com or 203.0.113.10</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Область (realm)</source>
        <translation>Realm</translation>
    </message>
    <message>
        <source>обычно не нужна</source>
        <translation>usually not needed</translation>
    </message>
    <message>
        <source>Путь до шлюза</source>
        <translation>Path to the gateway</translation>
    </message>
    <message>
        <source>Если шлюз пускает только с адресов определённых стран, включите выход нужной страны и эту галочку. Пока выход не подключён, к шлюзу не уходит ничего: напрямую, с адреса провайдера, подключение не пойдёт. Смена Wi-Fi туннель шлюза не обрывает, а обрыв выхода обрывает и его.</source>
        <translation>If the gateway only accepts connections from certain countries, turn on an exit node in the right country and this switch. Until the exit is connected, nothing is sent to the gateway: the connection never goes directly from your ISP address. Switching Wi-Fi does not drop the gateway tunnel, but losing the exit drops it too.</translation>
    </message>
    <message>
        <source>Подключаться через выход в интернет</source>
        <translation>Connect through the exit node</translation>
    </message>
    <message>
        <source>Вход</source>
        <translation>Sign-in</translation>
    </message>
    <message>
        <source>Логин</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>в хранилище секретов</source>
        <translation>in the secret store</translation>
    </message>
    <message>
        <source>Хранилище секретов не отдало пароль.</source>
        <translation>The secret store did not return the password.</translation>
    </message>
    <message>
        <source>Другие устройства</source>
        <translation>Other devices</translation>
    </message>
    <message>
        <source>Перед подключением Пелорин спросит через сайт, не подключено ли другое ваше устройство с этим профилем, и предложит поставить его на паузу. Выбитое устройство не переподключается в ответ, а ждёт, пока шлюз освободится. Нужны вход в аккаунт Пелорина и синхронизация профилей; без них Пелорин просто перестаёт переподключаться, если шлюз выбивает сессию дважды подряд.</source>
        <translation>Before connecting, Pelorin checks with the website whether another of your devices is connected with this profile and offers to pause it. A device that was pushed out does not reconnect in return: it waits until the gateway is free. This needs a Pelorin account sign-in and profile sync; without them, Pelorin simply stops reconnecting if the gateway drops the session twice in a row.</translation>
    </message>
    <message>
        <source>Шлюз пускает под этим логином только одно устройство</source>
        <translation>The gateway allows only one device per login</translation>
    </message>
    <message>
        <source>Новый вход выбивает прежний: устройства уступают шлюз, а не выбивают друг друга</source>
        <translation>A new sign-in pushes out the previous one: devices give way to each other instead of pushing each other out</translation>
    </message>
    <message>
        <source>Сертификат шлюза</source>
        <translation>Gateway certificate</translation>
    </message>
    <message>
        <source>Шлюз проверяется по системным корневым сертификатам. Если у него свой сертификат, при первом подключении Пелорин покажет отпечаток в карточке и спросит, доверять ли ему: кнопка «Доверять этому сертификату» впишет его сюда. Отпечатки можно вставить и самому.</source>
        <translation>The gateway is verified against the system root certificates. If it has its own certificate, on the first connection Pelorin will show the fingerprint in the card and ask whether to trust it: the “Trust this certificate” button will enter it here. You can also paste fingerprints yourself.</translation>
    </message>
    <message>
        <source>Доверенные отпечатки (SHA-256)</source>
        <translation>Trusted fingerprints (SHA-256)</translation>
    </message>
    <message>
        <source>по одному в строке:
64 шестнадцатеричные цифры,
можно через двоеточие</source>
        <translation>one per line:
64 hexadecimal digits,
colons allowed</translation>
    </message>
    <message>
        <source>Что идёт в туннель</source>
        <translation>What goes into the tunnel</translation>
    </message>
    <message>
        <source>По записи в строке; можно вставить и через запятую или пробел. Маршруты, которые присылает FortiGate, Пелорин не применяет: в туннель идёт только то, что перечислено здесь. Маршрут ставится на весь IP, все порты: RDP тоже идёт в туннель. Домен покрывает и поддомены. Один адрес или домен нельзя отдать двум подключениям.</source>
        <translation>One entry per line; you can also paste them separated by commas or spaces. Pelorin does not apply the routes FortiGate sends: only what is listed here goes into the tunnel. A route is set for the whole IP, all ports: RDP also goes into the tunnel. A domain also covers its subdomains. One address or domain cannot be given to two connections.</translation>
    </message>
    <message>
        <source>IPv4-адреса и сети</source>
        <translation>IPv4 addresses and networks</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Domains</translation>
    </message>
    <message>
        <source>corp.example.com
intranet.example.org</source>
        <translation>corp.example.com
intranet.example.org</translation>
    </message>
    <message>
        <source>DNS для доменов</source>
        <translation>DNS for domains</translation>
    </message>
    <message>
        <source>тот, что пришлёт шлюз</source>
        <translation>the one the gateway sends</translation>
    </message>
    <message>
        <source>Нужна, только если включена проверка «%1»: нет соединения за 3 секунды — действие восстановления. Для RDP порт обычно 3389.</source>
        <translation>Needed only if the “%1” check is on: no connection within 3 seconds triggers the recovery action. For RDP the port is usually 3389.</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Адрес TCP-проверки</source>
        <translation>TCP check address</translation>
    </message>
    <message>
        <source>первый адрес профиля</source>
        <translation>the profile’s first address</translation>
    </message>
    <message>
        <source>Порт TCP-проверки</source>
        <translation>TCP check port</translation>
    </message>
    <message>
        <source>Удалить «%1»?</source>
        <translation>Delete “%1”?</translation>
    </message>
    <message>
        <source>подключение</source>
        <translation>connection</translation>
    </message>
    <message>
        <source>Подключение выключится, его маршруты и настройки DNS снимутся, пароль удалится из хранилища секретов.</source>
        <translation>The connection will turn off, its routes and DNS settings will be removed, and the password will be deleted from the secret store.</translation>
    </message>
    <message>
        <source>Удалить подключение</source>
        <translation>Delete connection</translation>
    </message>
</context>
<context>
    <name>ProtectionNoticeBlock</name>
    <message>
        <source>Скопировать текст</source>
        <translation>Copy text</translation>
    </message>
</context>
<context>
    <name>RecoveryRow</name>
    <message>
        <source>по умолчанию</source>
        <translation>default</translation>
    </message>
</context>
<context>
    <name>RouteProbeDialog</name>
    <message>
        <source>Проверка маршрута</source>
        <translation>Route check</translation>
    </message>
    <message>
        <source>Отчёт о маршрутах</source>
        <translation>Route report</translation>
    </message>
    <message>
        <source>Спрашиваем у системы, куда уйдут пакеты…</source>
        <translation>Asking the system where the packets will go…</translation>
    </message>
    <message>
        <source>Проверка не выполнена</source>
        <translation>Check failed</translation>
    </message>
    <message>
        <source>Чужой VPN забирает весь интернет</source>
        <translation>Another VPN takes all Internet traffic</translation>
    </message>
    <message>
        <source>Физическая сеть</source>
        <translation>Physical network</translation>
    </message>
    <message>
        <source>нет Wi-Fi и Ethernet</source>
        <translation>no Wi-Fi or Ethernet</translation>
    </message>
    <message>
        <source>Физическая сеть: %1</source>
        <translation>Physical network: %1</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>Скопировать отчёт</source>
        <translation>Copy report</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
</context>
<context>
    <name>SampleForm</name>
    <message>
        <source>Подключение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Образец формы: каждое поле пишет в черновик агента.</source>
        <translation>A sample form: every field writes into the agent&apos;s draft.</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Через выход</source>
        <translation>Through an exit</translation>
    </message>
    <message>
        <source>Режим</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>Весь трафик</source>
        <translation>All traffic</translation>
    </message>
    <message>
        <source>Только сети</source>
        <translation>Networks only</translation>
    </message>
    <message>
        <source>Адреса</source>
        <translation>Addresses</translation>
    </message>
</context>
<context>
    <name>SaveBar</name>
    <message>
        <source>Исправьте поля, отмеченные красным</source>
        <translation>Fix the fields marked in red</translation>
    </message>
    <message>
        <source>Сохранено</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>Новое подключение ещё не сохранено</source>
        <translation>The new connection is not saved yet</translation>
    </message>
    <message>
        <source>Есть несохранённые изменения</source>
        <translation>There are unsaved changes</translation>
    </message>
    <message>
        <source>Удалить…</source>
        <translation>Delete…</translation>
    </message>
    <message>
        <source>Удалить подключение</source>
        <translation>Delete connection</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Вернуть</source>
        <translation>Revert</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>SectionTabs</name>
    <message>
        <source>Разделы подключения</source>
        <translation>Connection sections</translation>
    </message>
</context>
<context>
    <name>ServerScriptSheet</name>
    <message>
        <source>Подключение по SSH</source>
        <translation>SSH connection</translation>
    </message>
    <message>
        <source>Пакеты WireGuard и маскировки</source>
        <translation>WireGuard and masking packages</translation>
    </message>
    <message>
        <source>Ключ сервера и адрес этого компьютера</source>
        <translation>Server key and this computer’s address</translation>
    </message>
    <message>
        <source>Маршрутизация и файрвол</source>
        <translation>Forwarding and firewall</translation>
    </message>
    <message>
        <source>Запуск WireGuard и маскировки</source>
        <translation>Starting WireGuard and masking</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Выполняется на %1…</source>
        <translation>Running on %1…</translation>
    </message>
    <message>
        <source>Выполнение остановлено</source>
        <translation>Execution stopped</translation>
    </message>
    <message>
        <source>Сервер настроен</source>
        <translation>Server configured</translation>
    </message>
    <message>
        <source>Скрипт завершился с ошибкой</source>
        <translation>The script ended with an error</translation>
    </message>
    <message>
        <source>Адрес этого компьютера в туннеле: %1. Он подставлен в форму выхода.</source>
        <translation>This computer’s tunnel address: %1. It has been filled into the exit node form.</translation>
    </message>
    <message>
        <source>Адрес VPS подставлен в форму выхода: %1.</source>
        <translation>The VPS address has been filled into the exit node form: %1.</translation>
    </message>
    <message>
        <source>Публичный ключ сервера подставлен в форму выхода.</source>
        <translation>The server public key has been filled into the exit node form.</translation>
    </message>
    <message>
        <source>Сервер уже работал на порту %1: он подставлен в форму выхода.</source>
        <translation>The server was already running on port %1: it has been filled into the exit node form.</translation>
    </message>
    <message>
        <source>Сервер уже работал с маскировкой: она включена в форме выхода.</source>
        <translation>The server was already running with masking: it is now on in the exit node form.</translation>
    </message>
    <message>
        <source>Сервер уже работал без маскировки: она выключена в форме выхода.</source>
        <translation>The server was already running without masking: it is now off in the exit node form.</translation>
    </message>
    <message>
        <source>Режим маскировки сервера запомнен в форме выхода.</source>
        <translation>The server masking mode has been recorded in the exit node form.</translation>
    </message>
    <message>
        <source>Осталось сохранить выход.</source>
        <translation>All that is left is to save the exit node.</translation>
    </message>
    <message>
        <source>Сервер успел выбрать адрес %1, он подставлен в форму. Выполните скрипт ещё раз, чтобы закончить настройку сервера.</source>
        <translation>The server managed to pick the address %1, and it has been filled into the form. Run the script again to finish setting up the server.</translation>
    </message>
    <message>
        <source>Сервер выбрал адрес %1, он подставлен в форму, но скрипт завершился с ошибкой. Исправьте причину и выполните скрипт ещё раз.</source>
        <translation>The server picked the address %1 and it has been filled into the form, but the script ended with an error. Fix the cause and run the script again.</translation>
    </message>
    <message>
        <source>Агент не прислал скрипт</source>
        <translation>The agent did not send the script</translation>
    </message>
    <message>
        <source>Агент не ответил</source>
        <translation>The agent did not answer</translation>
    </message>
    <message>
        <source>Скрипт для VPS</source>
        <translation>VPS script</translation>
    </message>
    <message>
        <source>Выход «%1»</source>
        <translation>Exit node “%1”</translation>
    </message>
    <message>
        <source>Готовим скрипт…</source>
        <translation>Preparing the script…</translation>
    </message>
    <message>
        <source>Скрипт не получен.</source>
        <translation>The script was not received.</translation>
    </message>
    <message>
        <source>Арендуйте VPS с Ubuntu 24.04 LTS или Debian 12 и своим белым IPv4 в нужной стране.</source>
        <translation>Rent a VPS running Ubuntu 24.04 LTS or Debian 12 with its own public IPv4 in the country you need.</translation>
    </message>
    <message>
        <source>Впишите адрес VPS и пароль root, затем нажмите «Выполнить скрипт». Пелорин сам зайдёт по SSH и выполнит скрипт.</source>
        <translation>Enter the VPS address and root password, then click “Run script”. Pelorin will connect over SSH and run the script itself.</translation>
    </message>
    <message>
        <source>Скрипт сам выберет свободный адрес этого компьютера в туннеле и напечатает ключ сервера. Пелорин подставит их в форму, останется сохранить выход. Если запускаете скрипт вручную, впишите в форму адрес и ключ из его вывода.</source>
        <translation>The script picks a free tunnel address for this computer and prints the server key. Pelorin fills them into the form, and all that is left is to save the exit node. If you run the script manually, enter the address and the key from its output into the form.</translation>
    </message>
    <message>
        <source>Текст скрипта</source>
        <translation>Script text</translation>
    </message>
    <message>
        <source>В скрипте общий ключ (PSK): не публикуйте его. Пароль сервера в скрипт не попадает.</source>
        <translation>The script contains the preshared key (PSK): do not publish it. The server password does not end up in the script.</translation>
    </message>
    <message>
        <source>Пароль сервера в скрипт не попадает.</source>
        <translation>The server password does not end up in the script.</translation>
    </message>
    <message>
        <source>Пользователь</source>
        <translation>User</translation>
    </message>
    <message>
        <source>Адрес VPS</source>
        <translation>VPS address</translation>
    </message>
    <message>
        <source>Пароль сервера</source>
        <translation>Server password</translation>
    </message>
    <message>
        <source>Выполнить скрипт отсюда нельзя: на этом компьютере нет ssh.</source>
        <translation>The script cannot be run from here: this computer has no ssh.</translation>
    </message>
    <message>
        <source>Установите пакет openssh-client или скопируйте скрипт и выполните его на сервере от root сами.</source>
        <translation>Install the openssh-client package, or copy the script and run it on the server as root yourself.</translation>
    </message>
    <message>
        <source>Прошло времени: %1</source>
        <translation>Elapsed: %1</translation>
    </message>
    <message>
        <source>пройден</source>
        <translation>done</translation>
    </message>
    <message>
        <source>идёт</source>
        <translation>in progress</translation>
    </message>
    <message>
        <source>ошибка</source>
        <translation>error</translation>
    </message>
    <message>
        <source>остановлен</source>
        <translation>stopped</translation>
    </message>
    <message>
        <source>не начат</source>
        <translation>not started</translation>
    </message>
    <message>
        <source>Ожидание ответа сервера…</source>
        <translation>Waiting for the server to respond…</translation>
    </message>
    <message>
        <source>Ошибка выполнения скрипта</source>
        <translation>Script error</translation>
    </message>
    <message>
        <source>Вывод скрипта</source>
        <translation>Script output</translation>
    </message>
    <message>
        <source>Скопировать вывод</source>
        <translation>Copy output</translation>
    </message>
    <message>
        <source>Маскировка WireGuard на сервере выключена: туннель пойдёт на порт сервера напрямую.</source>
        <translation>WireGuard masking on the server is off: the tunnel goes straight to the server port.</translation>
    </message>
    <message>
        <source>Маскировка WireGuard на сервере включена.</source>
        <translation>WireGuard masking on the server is on.</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>Скопировать скрипт</source>
        <translation>Copy script</translation>
    </message>
    <message>
        <source>Выполнить скрипт</source>
        <translation>Run script</translation>
    </message>
    <message>
        <source>Останавливаем…</source>
        <translation>Stopping…</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Отменить выполнение скрипта</source>
        <translation>Cancel running the script</translation>
    </message>
    <message>
        <source>Сохранить выход</source>
        <translation>Save exit node</translation>
    </message>
    <message>
        <source>Выполнить ещё раз</source>
        <translation>Run again</translation>
    </message>
    <message>
        <source>Переключить сервер?</source>
        <translation>Switch the server?</translation>
    </message>
    <message>
        <source>Режим маскировки меняется на самом сервере, а он общий для всех устройств. Остальные устройства на этом выходе перестанут подключаться, пока маскировку не переключат и на них.</source>
        <translation>The masking mode is changed on the server itself, and the server is shared by all devices. The other devices on this exit will stop connecting until masking is switched on them too.</translation>
    </message>
    <message>
        <source>Переключить</source>
        <translation>Switch</translation>
    </message>
</context>
<context>
    <name>ServiceBanner</name>
    <message>
        <source>Агент не запущен. %1</source>
        <translation>The agent is not running. %1</translation>
    </message>
    <message>
        <source>Интерфейс перезапускает агента сам. %1</source>
        <translation>The interface restarts the agent by itself. %1</translation>
    </message>
    <message>
        <source>Агент другой версии</source>
        <translation>The agent is a different version</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>No connection to the agent</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Настройки начаты заново</source>
        <translation>Settings were reset</translation>
    </message>
    <message>
        <source>Пароли и ключи хранятся в файле</source>
        <translation>Passwords and keys are stored in a file</translation>
    </message>
</context>
<context>
    <name>ServiceSection</name>
    <message>
        <source>работает</source>
        <translation>running</translation>
    </message>
    <message>
        <source>не запущена</source>
        <translation>not running</translation>
    </message>
    <message>
        <source>нет доступа</source>
        <translation>no access</translation>
    </message>
    <message>
        <source>другой версии</source>
        <translation>a different version</translation>
    </message>
    <message>
        <source>не отвечает</source>
        <translation>not responding</translation>
    </message>
    <message>
        <source>нет связи с агентом</source>
        <translation>no connection to the agent</translation>
    </message>
    <message>
        <source>проверяется…</source>
        <translation>checking…</translation>
    </message>
    <message>
        <source>Служба</source>
        <translation>Service</translation>
    </message>
    <message>
        <source>Служба Пелорина работает от имени системы как служба Windows «Pelorin VPN»: поднимает туннели, ставит маршруты и настройки DNS. Состояние — в оснастке «Службы» (services.msc).</source>
        <translation>The Pelorin service runs as the system account, as the Windows service “Pelorin VPN”: it brings up tunnels and sets routes and DNS settings. Its status is in the Services snap-in (services.msc).</translation>
    </message>
    <message>
        <source>Служба Пелорина работает от root под systemd (pelorin-daemon): поднимает туннели, ставит маршруты и настройки DNS. Состояние — systemctl status pelorin-daemon.</source>
        <translation>The Pelorin service runs as root under systemd (pelorin-daemon): it brings up the tunnels and sets routes and DNS settings. Status: systemctl status pelorin-daemon.</translation>
    </message>
    <message>
        <source>Служба: %1</source>
        <translation>Service: %1</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Версия службы: %1</source>
        <translation>Service version: %1</translation>
    </message>
    <message>
        <source>Журнал службы</source>
        <translation>Service log</translation>
    </message>
    <message>
        <source>Команда для PowerShell</source>
        <translation>PowerShell command</translation>
    </message>
    <message>
        <source>Команда для терминала</source>
        <translation>Terminal command</translation>
    </message>
    <message>
        <source>Скопировать команду</source>
        <translation>Copy command</translation>
    </message>
</context>
<context>
    <name>ServiceStateBlock</name>
    <message>
        <source>Подключения, которые держит служба, продолжают работать, но управлять ими нельзя. </source>
        <translation>Connections held by the service keep working, but they cannot be managed. </translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Скопировать команду</source>
        <translation>Copy command</translation>
    </message>
    <message>
        <source>Открыть настройки</source>
        <translation>Open Settings</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Пелорин</source>
        <translation>Pelorin</translation>
    </message>
    <message>
        <source>Подключения</source>
        <translation>Connections</translation>
    </message>
    <message>
        <source>Регламент</source>
        <translation>Checks &amp; repair</translation>
    </message>
    <message>
        <source>Журналы</source>
        <translation>Logs</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Экспортировать…</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>Сохранить все настройки, пароли и ключи в файл .pelorin.json</source>
        <translation>Save all settings, passwords and keys to a .pelorin.json file</translation>
    </message>
    <message>
        <source>Идёт передача настроек…</source>
        <translation>Transferring settings…</translation>
    </message>
    <message>
        <source>Импортировать…</source>
        <translation>Import…</translation>
    </message>
    <message>
        <source>Заменить настройки содержимым файла .pelorin.json</source>
        <translation>Replace the settings with the contents of a .pelorin.json file</translation>
    </message>
    <message>
        <source>Импорт выключает подключения через службу, а она сейчас не отвечает</source>
        <translation>Import turns connections off through the service, and the service is not responding right now</translation>
    </message>
    <message>
        <source>Значок Пелорина не виден</source>
        <translation>The Pelorin icon is not visible</translation>
    </message>
    <message>
        <source>В вашей оболочке нет области уведомлений с поддержкой StatusNotifierItem (AppIndicator). В GNOME установите расширение AppIndicator (пакет gnome-shell-extension-appindicator), включите его в приложении «Расширения» и войдите в систему заново. В других оболочках добавьте на панель область уведомлений с поддержкой StatusNotifier (для Xfce — плагин xfce4-statusnotifier-plugin).</source>
        <translation>Your shell has no notification area with StatusNotifierItem (AppIndicator) support. In GNOME, install the AppIndicator extension (the gnome-shell-extension-appindicator package), enable it in the Extensions app and sign in again. In other shells, add a notification area with StatusNotifier support to the panel (for Xfce, the xfce4-statusnotifier-plugin plugin).</translation>
    </message>
    <message>
        <source>Больше не показывать</source>
        <translation>Do not show again</translation>
    </message>
</context>
<context>
    <name>StatusPage</name>
    <message>
        <source>Состояние подключения</source>
        <translation>Connection status</translation>
    </message>
</context>
<context>
    <name>SwitchesGallery</name>
    <message>
        <source>Включено</source>
        <translation>On</translation>
    </message>
    <message>
        <source>Выключено</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>Недоступно</source>
        <translation>Unavailable</translation>
    </message>
    <message>
        <source>Подключения</source>
        <translation>Connections</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>SyncCodeEntryDialog</name>
    <message>
        <source>Введите код восстановления</source>
        <translation>Enter the recovery code</translation>
    </message>
    <message>
        <source>На сайте уже есть данные. Код восстановления показан на другом компьютере с Пелорином: «Настройки», «Синхронизация», «Показать код восстановления».</source>
        <translation>There is already data on the website. The recovery code is shown on your other computer with Pelorin: “Settings”, “Sync”, “Show recovery code”.</translation>
    </message>
    <message>
        <source>XXXX-XXXX-XXXX-…</source>
        <translation>XXXX-XXXX-XXXX-…</translation>
    </message>
    <message>
        <source>Код восстановления</source>
        <translation>Recovery code</translation>
    </message>
    <message>
        <source>Регистр, дефисы и пробелы не важны.</source>
        <translation>Letter case, hyphens and spaces do not matter.</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Подключить</source>
        <translation>Connect</translation>
    </message>
</context>
<context>
    <name>SyncFormBlock</name>
    <message>
        <source>Синхронизация</source>
        <translation>Sync</translation>
    </message>
    <message>
        <source>Тот же выход на других ваших компьютерах с Пелорином.</source>
        <translation>The same exit on your other computers with Pelorin.</translation>
    </message>
    <message>
        <source>Только этот компьютер. На других компьютерах выход будет удалён.</source>
        <translation>This computer only. On other computers the exit will be removed.</translation>
    </message>
    <message>
        <source>Тот же профиль на других ваших компьютерах с Пелорином.</source>
        <translation>The same profile on your other computers with Pelorin.</translation>
    </message>
    <message>
        <source>Только этот компьютер. На других компьютерах профиль будет удалён.</source>
        <translation>This computer only. On other computers the profile will be removed.</translation>
    </message>
    <message>
        <source>Синхронизировать через сайт</source>
        <translation>Sync through the website</translation>
    </message>
</context>
<context>
    <name>SyncRecoveryDialog</name>
    <message>
        <source>Код восстановления</source>
        <translation>Recovery code</translation>
    </message>
    <message>
        <source>Запишите его: он нужен, чтобы подключить другой компьютер. Если потерять ключ на всех устройствах и код, данные на сайте не расшифровать.</source>
        <translation>Write it down: you need it to connect another computer. If the key is lost on all devices and the code is gone, the data on the website cannot be decrypted.</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>Скопировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
</context>
<context>
    <name>SyncSection</name>
    <message>
        <source>Данные синхронизации хранятся в вашем аккаунте Пелорина на сайте. Войдите в аккаунт на этом компьютере, и синхронизация продолжится.</source>
        <translation>Sync data lives in your Pelorin account on the website. Sign in to the account on this computer, and sync will carry on.</translation>
    </message>
    <message>
        <source>Синхронизация</source>
        <translation>Sync</translation>
    </message>
    <message>
        <source>Данные шифруются на этом компьютере, и сайт Пелорина не может их прочитать. Ключ хранится только на ваших устройствах. Пароли подключений и общий ключ выхода тоже синхронизируются; адрес в туннеле и приватный ключ WireGuard остаются на этом компьютере. Нужен аккаунт Пелорина.</source>
        <translation>The data is encrypted on this computer, and the Pelorin website cannot read it. The key is stored only on your devices. Connection passwords and the shared exit key are synced too; the tunnel address and the WireGuard private key stay on this computer. A Pelorin account is required.</translation>
    </message>
    <message>
        <source>Не удалось включить синхронизацию</source>
        <translation>Could not turn on sync</translation>
    </message>
    <message>
        <source>На этом компьютере нет ключа синхронизации. Введите код восстановления с другого компьютера.</source>
        <translation>This computer has no sync key. Enter the recovery code from your other computer.</translation>
    </message>
    <message>
        <source>Код не принят</source>
        <translation>The code was not accepted</translation>
    </message>
    <message>
        <source>Данные на сайте не удалены</source>
        <translation>The data on the website was not deleted</translation>
    </message>
    <message>
        <source>Синхронизировать профили через сайт Пелорина</source>
        <translation>Sync profiles through the Pelorin website</translation>
    </message>
    <message>
        <source>Выключение останавливает обмен: данные на сайте остаются.</source>
        <translation>Turning it off stops syncing: the data on the website stays.</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Сверить сейчас</source>
        <translation>Check now</translation>
    </message>
    <message>
        <source>Ввести код восстановления</source>
        <translation>Enter recovery code</translation>
    </message>
    <message>
        <source>Показать код восстановления</source>
        <translation>Show recovery code</translation>
    </message>
    <message>
        <source>Данные на сайте</source>
        <translation>Data on the website</translation>
    </message>
    <message>
        <source>Удалить их и выключить синхронизацию. Профили на этом компьютере останутся.</source>
        <translation>Delete it and turn sync off. Profiles on this computer stay.</translation>
    </message>
    <message>
        <source>Удалить данные на сайте…</source>
        <translation>Delete data on the website…</translation>
    </message>
    <message>
        <source>Удалить данные синхронизации на сайте?</source>
        <translation>Delete the sync data on the website?</translation>
    </message>
    <message>
        <source>Профили на этом компьютере останутся, синхронизация выключится. Чтобы включить её снова, понадобится новая выгрузка.</source>
        <translation>Profiles on this computer stay, and sync is turned off. Turning it on again needs a new upload.</translation>
    </message>
    <message>
        <source>Удалить данные</source>
        <translation>Delete data</translation>
    </message>
</context>
<context>
    <name>TrayMenu</name>
    <message>
        <source>Связь с агентом…</source>
        <translation>Connecting to the agent…</translation>
    </message>
    <message>
        <source>Связь со службой…</source>
        <translation>Connecting to the service…</translation>
    </message>
    <message>
        <source>Всё выключено</source>
        <translation>All connections off</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>No connection to the agent</translation>
    </message>
    <message>
        <source>Пелорин: %1</source>
        <translation>Pelorin: %1</translation>
    </message>
    <message>
        <source>Открыть Пелорин</source>
        <translation>Open Pelorin</translation>
    </message>
    <message>
        <source>Внутренние сети</source>
        <translation>Internal networks</translation>
    </message>
    <message>
        <source>Выход в интернет</source>
        <translation>Exit node</translation>
    </message>
    <message>
        <source>Настройки…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>Выйти</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>UnsavedForms</name>
    <message>
        <source>Прямо в интернет</source>
        <translation>Direct to the Internet</translation>
    </message>
</context>
<context>
    <name>ViewSwitch</name>
    <message>
        <source>Вид журнала</source>
        <translation>Log view</translation>
    </message>
</context>
<context>
    <name>WarningsSection</name>
    <message>
        <source>Предупреждения</source>
        <translation>Warnings</translation>
    </message>
</context>
<context>
    <name>WatchdogLogView</name>
    <message>
        <source>Агент не ответил.</source>
        <translation>The agent did not answer.</translation>
    </message>
    <message>
        <source>Все подключения</source>
        <translation>All connections</translation>
    </message>
    <message>
        <source>Подключение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Только сбои</source>
        <translation>Failures only</translation>
    </message>
    <message>
        <source>Очистить журнал регламентного задания?</source>
        <translation>Clear the Checks &amp; repair log?</translation>
    </message>
    <message>
        <source>Не удалось прочитать журнал</source>
        <translation>Could not read the log</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Не удалось удалить старые файлы журнала</source>
        <translation>Could not delete the old log files</translation>
    </message>
    <message>
        <source>Записей нет</source>
        <translation>No entries</translation>
    </message>
    <message>
        <source>Сбоев с выбранным фильтром не было.</source>
        <translation>There were no failures with the selected filter.</translation>
    </message>
    <message>
        <source>Каждая проверка регламентного задания попадает сюда.</source>
        <translation>Every check from “Checks &amp; repair” is recorded here.</translation>
    </message>
</context>
<context>
    <name>WatchdogPane</name>
    <message>
        <source>%1 с</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>раз в %1 с</source>
        <translation>every %1 s</translation>
    </message>
    <message>
        <source>Регламент проверок</source>
        <translation>Checks &amp; repair</translation>
    </message>
    <message>
        <source>Справочник проверок недоступен</source>
        <translation>The checks catalog is unavailable</translation>
    </message>
    <message>
        <source>Агент ещё не прислал справочник проверок.</source>
        <translation>The agent has not sent the checks catalog yet.</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Не удалось изменить настройки регламента</source>
        <translation>Could not change the Checks &amp; repair settings</translation>
    </message>
    <message>
        <source>Скрыть</source>
        <translation>Dismiss</translation>
    </message>
    <message>
        <source>Периоды</source>
        <translation>Intervals</translation>
    </message>
    <message>
        <source>Пинг считается отдельно и сам ничего не чинит. После сна компьютера все включённые проверки проходят в первые 5 секунд, не дожидаясь периода.</source>
        <translation>The ping is counted separately and fixes nothing by itself. After the computer wakes from sleep, all enabled checks run within the first 5 seconds, without waiting for the interval.</translation>
    </message>
    <message>
        <source>Период проверок</source>
        <translation>Check interval</translation>
    </message>
    <message>
        <source>Пинг шлюза</source>
        <translation>Gateway ping</translation>
    </message>
    <message>
        <source>Показывать пинг шлюза в меню</source>
        <translation>Show the gateway ping in the menu</translation>
    </message>
    <message>
        <source>Действие восстановления</source>
        <translation>Recovery action</translation>
    </message>
    <message>
        <source>Одно на приложение, чтобы сравнивать варианты по одному. Если процесса уже нет, сразу жёсткое. Паузы между попытками: 2, 5, 15, 30 секунд, дальше раз в минуту, без потолка.</source>
        <translation>One for the whole app, so you can compare the options one at a time. If the process is already gone, it is always the hard restart. Pauses between attempts: 2, 5, 15, 30 seconds, then once a minute, with no limit.</translation>
    </message>
    <message>
        <source>Проверки</source>
        <translation>Checks</translation>
    </message>
    <message>
        <source>В карточке подключения каждую проверку можно переопределить: «как в общих», «включено» или «выключено».</source>
        <translation>In a connection’s card each check can be overridden: “as in general settings”, “on” or “off”.</translation>
    </message>
</context>
<context>
    <name>WatchdogTable</name>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Подключение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Проверка</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>Результат</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Что сделано</source>
        <translation>Action taken</translation>
    </message>
    <message>
        <source>Журнал регламентного задания</source>
        <translation>Checks &amp; repair log</translation>
    </message>
    <message>
        <source>Что сделано: %1</source>
        <translation>Action taken: %1</translation>
    </message>
    <message>
        <source>Записи журнала</source>
        <translation>Log entries</translation>
    </message>
    <message>
        <source>%1, %2, %3, %4, %5</source>
        <translation>%1, %2, %3, %4, %5</translation>
    </message>
</context>
<context>
    <name>WizardExitSteps</name>
    <message>
        <source>Вставить из буфера</source>
        <translation>Paste from the clipboard</translation>
    </message>
    <message>
        <source>Скопированный текст настроек Пелорина или файл WireGuard.</source>
        <translation>Copied Pelorin settings text or a WireGuard file.</translation>
    </message>
    <message>
        <source>Открыть файл…</source>
        <translation>Open a file…</translation>
    </message>
    <message>
        <source>Настройки сервера в файле: .conf WireGuard или .json Пелорина.</source>
        <translation>Server settings in a file: a WireGuard .conf or a Pelorin .json.</translation>
    </message>
    <message>
        <source>Настроить мой сервер (VPS)</source>
        <translation>Set up my server (VPS)</translation>
    </message>
    <message>
        <source>Пелорин сам зайдёт на сервер по SSH и всё настроит: понадобится пароль root.</source>
        <translation>Pelorin logs in to the server over SSH and sets everything up: you need the root password.</translation>
    </message>
    <message>
        <source>Ввести вручную</source>
        <translation>Enter manually</translation>
    </message>
    <message>
        <source>Сервер уже настроен, есть его адрес и открытый ключ.</source>
        <translation>The server is already set up, and you have its address and public key.</translation>
    </message>
    <message>
        <source>Да, сервер есть</source>
        <translation>Yes, I have a server</translation>
    </message>
    <message>
        <source>Понадобятся его адрес и пароль root.</source>
        <translation>You will need its address and the root password.</translation>
    </message>
    <message>
        <source>Ещё нет</source>
        <translation>Not yet</translation>
    </message>
    <message>
        <source>Подскажем, что заказать и что скопировать.</source>
        <translation>We’ll explain what to order and what to copy.</translation>
    </message>
    <message>
        <source>Что нужно от сервера:</source>
        <translation>What the server needs:</translation>
    </message>
    <message>
        <source>Debian 12 или Ubuntu 22.04 и новее</source>
        <translation>Debian 12 or Ubuntu 22.04 and newer</translation>
    </message>
    <message>
        <source>публичный IPv4-адрес</source>
        <translation>a public IPv4 address</translation>
    </message>
    <message>
        <source>вход по паролю root (SSH, порт 22)</source>
        <translation>root password login (SSH, port 22)</translation>
    </message>
    <message>
        <source>открытый UDP-порт для WireGuard (по умолчанию 51820)</source>
        <translation>an open UDP port for WireGuard (51820 by default)</translation>
    </message>
    <message>
        <source>Порядок:</source>
        <translation>Steps:</translation>
    </message>
    <message>
        <source>закажите сервер у любого облачного провайдера</source>
        <translation>order a server from any cloud provider</translation>
    </message>
    <message>
        <source>скопируйте IP-адрес и пароль root из письма или панели</source>
        <translation>copy the IP address and root password from the email or the panel</translation>
    </message>
    <message>
        <source>вернитесь сюда и нажмите «У меня есть сервер»</source>
        <translation>come back here and click “I have a server”</translation>
    </message>
    <message>
        <source>Самый дешёвый тариф подойдёт. Страна сервера — это страна вашего выхода. Подойдёт любой провайдер с такими серверами, например Hetzner Cloud, DigitalOcean или Vultr; это примеры, не рекомендация.</source>
        <translation>The cheapest plan will do. The server’s country is your exit country. Any provider with such servers will do, for example Hetzner Cloud, DigitalOcean or Vultr; these are examples, not a recommendation.</translation>
    </message>
    <message>
        <source>IP-адрес или имя вашего VPS. Порт WireGuard обычно 51820; порт и пользователя SSH можно изменить на следующем шаге.</source>
        <translation>The IP address or name of your VPS. The WireGuard port is usually 51820; the SSH port and user can be changed in the next step.</translation>
    </message>
    <message>
        <source>Адрес VPS</source>
        <translation>VPS address</translation>
    </message>
    <message>
        <source>Порт WireGuard</source>
        <translation>WireGuard port</translation>
    </message>
    <message>
        <source>Сервер настроен. Адрес в туннеле и ключ сервера уже подставлены.</source>
        <translation>The server is set up. The tunnel address and the server key are already filled in.</translation>
    </message>
    <message>
        <source>Сервер ещё не настроен.</source>
        <translation>The server is not set up yet.</translation>
    </message>
    <message>
        <source>Пелорин зайдёт на сервер по SSH, один раз выполнит скрипт и забудет пароль.</source>
        <translation>Pelorin will log in to the server over SSH, run the script once and forget the password.</translation>
    </message>
    <message>
        <source>Выполнить ещё раз…</source>
        <translation>Run again…</translation>
    </message>
    <message>
        <source>Настроить сервер…</source>
        <translation>Set up the server…</translation>
    </message>
    <message>
        <source>Сначала настройте сервер</source>
        <translation>Set up the server first</translation>
    </message>
    <message>
        <source>Скрипт ставит WireGuard при необходимости и дописывает этот компьютер в peer, остальные peer не меняются. Если вход по паролю закрыт, скопируйте скрипт в окне настройки и выполните его на сервере от root сами.</source>
        <translation>The script installs WireGuard if needed and adds this computer as a peer; other peers are not changed. If password login is closed, copy the script in the setup window and run it on the server as root yourself.</translation>
    </message>
    <message>
        <source>Открытый ключ — 44 символа, его печатает `wg show` на сервере.</source>
        <translation>The public key is 44 characters; `wg show` prints it on the server.</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Открытый ключ сервера</source>
        <translation>Server public key</translation>
    </message>
    <message>
        <source>На сервере в разделе [Peer] должен быть этот открытый ключ. Добавьте его до подключения.</source>
        <translation>The [Peer] section on the server must contain this public key. Add it before connecting.</translation>
    </message>
    <message>
        <source>Открытый ключ клиента</source>
        <translation>Client public key</translation>
    </message>
    <message>
        <source>ключа нет или он не разбирается</source>
        <translation>there is no key or it cannot be parsed</translation>
    </message>
    <message>
        <source>Дополнительно</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>Общий ключ (PSK) необязателен: если он есть на сервере, впишите его сюда.</source>
        <translation>The preshared key (PSK) is optional: if the server has one, enter it here.</translation>
    </message>
    <message>
        <source>Общий ключ (PSK)</source>
        <translation>Preshared key (PSK)</translation>
    </message>
    <message>
        <source>необязательно</source>
        <translation>optional</translation>
    </message>
    <message>
        <source>Адрес в туннеле, например 10.66.66.2/32, должен совпадать с тем, что записан для этого компьютера в [Peer] на сервере. DNS — на VPS или публичный.</source>
        <translation>The tunnel address, for example 10.66.66.2/32, must match what is recorded for this computer in [Peer] on the server. DNS is on the VPS or a public one.</translation>
    </message>
    <message>
        <source>Адрес в туннеле</source>
        <translation>Tunnel address</translation>
    </message>
    <message>
        <source>DNS</source>
        <translation>DNS</translation>
    </message>
    <message>
        <source>Без названия выход назовётся по стране или адресу сервера.</source>
        <translation>Without a name the exit is named after the country or the server address.</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Страна</source>
        <translation>Country</translation>
    </message>
</context>
<context>
    <name>WizardInternalSteps</name>
    <message>
        <source>Укажите хотя бы один адрес или сеть: иначе в туннель ничего не пойдёт</source>
        <translation>Enter at least one address or network: otherwise nothing will go into the tunnel</translation>
    </message>
    <message>
        <source>Понадобится:</source>
        <translation>You will need:</translation>
    </message>
    <message>
        <source>адрес шлюза FortiGate</source>
        <translation>the FortiGate gateway address</translation>
    </message>
    <message>
        <source>логин и пароль</source>
        <translation>a login and a password</translation>
    </message>
    <message>
        <source>какие адреса и домены идут через шлюз</source>
        <translation>which addresses and domains go through the gateway</translation>
    </message>
    <message>
        <source>Данные для входа обычно дают в ИТ-отделе. Пароль хранится в хранилище секретов этого компьютера, в журналы он не попадает.</source>
        <translation>Sign-in details usually come from your IT department. The password is stored in this computer’s secret store and never reaches the logs.</translation>
    </message>
    <message>
        <source>Адрес — IP или имя, например</source>
        <translation>The address is an IP or a name, for example</translation>
    </message>
    <message>
        <source>. Порт обычно 443 или 10443. Сертификат шлюза Пелорин проверит при первом подключении и предложит доверять ему, если система его не знает.</source>
        <translation>. The port is usually 443 or 10443. Pelorin checks the gateway certificate on the first connection and offers to trust it if the system does not know it.</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Офис</source>
        <translation>Office</translation>
    </message>
    <message>
        <source>Адрес шлюза</source>
        <translation>Gateway address</translation>
    </message>
    <message>
        <source>vpn.example.com или 203.0.113.10</source>
        <translation>vpn.example.com or 203.0.113.10</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Вход по одноразовому коду (2FA) пока не поддерживается.</source>
        <translation>Sign-in with a one-time code (2FA) is not supported yet.</translation>
    </message>
    <message>
        <source>Логин</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Дополнительно</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>Область нужна, только если шлюз требует её в адресе входа.</source>
        <translation>The realm is needed only if the gateway requires it in the sign-in address.</translation>
    </message>
    <message>
        <source>Область (realm)</source>
        <translation>Realm</translation>
    </message>
    <message>
        <source>обычно не нужна</source>
        <translation>usually not needed</translation>
    </message>
    <message>
        <source>IPv4-адреса и сети</source>
        <translation>IPv4 addresses and networks</translation>
    </message>
    <message>
        <source>По записи в строке: сети в формате CIDR, например 10.0.0.0/8 или 192.168.10.0/24; отдельный адрес — 10.1.2.3. Остальной трафик пойдёт мимо шлюза.</source>
        <translation>One entry per line: networks in CIDR format, for example 10.0.0.0/8 or 192.168.10.0/24; a single address is 10.1.2.3. All other traffic bypasses the gateway.</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Domains</translation>
    </message>
    <message>
        <source>corp.example.com
intranet.example.org</source>
        <translation>corp.example.com
intranet.example.org</translation>
    </message>
    <message>
        <source>Домен покрывает и поддомены: их спросит DNS шлюза.</source>
        <translation>A domain covers its subdomains too: the gateway’s DNS answers for them.</translation>
    </message>
    <message>
        <source>Если оставить пустым, Пелорин возьмёт DNS у шлюза.</source>
        <translation>If left empty, Pelorin takes the DNS from the gateway.</translation>
    </message>
    <message>
        <source>DNS для доменов</source>
        <translation>DNS for the domains</translation>
    </message>
    <message>
        <source>тот, что пришлёт шлюз</source>
        <translation>the one the gateway sends</translation>
    </message>
</context>
<context>
    <name>WizardReviewStep</name>
    <message>
        <source>Название</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Шлюз</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>Пользователь</source>
        <translation>User</translation>
    </message>
    <message>
        <source>Адреса и сети</source>
        <translation>Addresses and networks</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Domains</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Адрес в туннеле</source>
        <translation>Tunnel address</translation>
    </message>
    <message>
        <source>DNS</source>
        <translation>DNS</translation>
    </message>
    <message>
        <source>Сервер настроен</source>
        <translation>Server set up</translation>
    </message>
    <message>
        <source>скриптом</source>
        <translation>by the script</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>no</translation>
    </message>
    <message>
        <source>Сертификат шлюза проверится при первом подключении.</source>
        <translation>The gateway certificate is checked on the first connection.</translation>
    </message>
    <message>
        <source>Если система его не знает, карточка подключения покажет отпечаток и предложит доверять ему.</source>
        <translation>If the system does not know it, the connection card shows the fingerprint and offers to trust it.</translation>
    </message>
    <message>
        <source>Ключ клиента создан на этом компьютере: добавьте его открытую часть на сервер.</source>
        <translation>The client key was created on this computer: add its public part to the server.</translation>
    </message>
    <message>
        <source>Убедитесь, что открытый ключ этого компьютера добавлен на сервер.</source>
        <translation>Make sure this computer’s public key has been added to the server.</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>Скопировать открытый ключ</source>
        <translation>Copy the public key</translation>
    </message>
    <message>
        <source>Добавить компьютер на VPS…</source>
        <translation>Add this computer to the VPS…</translation>
    </message>
    <message>
        <source>Из кода придут сети «Прямо в интернет»: %1.</source>
        <translation>The code brings these “Direct to the Internet” networks: %1.</translation>
    </message>
    <message>
        <source>Подключить сразу</source>
        <translation>Connect right away</translation>
    </message>
    <message>
        <source>Второй выход заменяет первый: прежний выход отключится.</source>
        <translation>A second exit replaces the first: the previous exit will be switched off.</translation>
    </message>
</context>
<context>
    <name>connectionFormat</name>
    <message numerus="yes">
        <source>%n попытка</source>
        <translation>
            <numerusform>%n attempt</numerusform>
            <numerusform>%n attempts</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n домен</source>
        <translation>
            <numerusform>%n domain</numerusform>
            <numerusform>%n domains</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 д %2 ч</source>
        <translation>%1 d %2 h</translation>
    </message>
    <message>
        <source>%1 ч %2 мин</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1 мин</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>меньше минуты</source>
        <translation>less than a minute</translation>
    </message>
    <message>
        <source>%1 с назад</source>
        <translation>%1 s ago</translation>
    </message>
    <message>
        <source>%1 назад</source>
        <translation>%1 ago</translation>
    </message>
    <message>
        <source>%1, следующая через %2 с</source>
        <translation>%1, next in %2 s</translation>
    </message>
    <message>
        <source>нет ответа</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>%1 мс</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>%1 через %2</source>
        <translation>%1 via %2</translation>
    </message>
    <message>
        <source>Отключено</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>Список пуст</source>
        <translation>The list is empty</translation>
    </message>
    <message numerus="yes">
        <source>%n запись мимо выхода</source>
        <translation>
            <numerusform>%n entry bypasses the exit node</numerusform>
            <numerusform>%n entries bypass the exit node</numerusform>
        </translation>
    </message>
    <message>
        <source>Новый выход</source>
        <translation>New exit node</translation>
    </message>
    <message>
        <source>Новое подключение</source>
        <translation>New connection</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Подключено</source>
        <comment>ячейка «Туннель»: сколько подключено</comment>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Пинг</source>
        <translation>Ping</translation>
    </message>
    <message>
        <source>Интерфейс</source>
        <translation>Interface</translation>
    </message>
    <message>
        <source>Адрес в туннеле</source>
        <translation>Tunnel address</translation>
    </message>
    <message>
        <source>Пингуется адрес</source>
        <translation>Pinged address</translation>
    </message>
    <message>
        <source>указан вручную</source>
        <translation>set manually</translation>
    </message>
    <message>
        <source>прислал шлюз</source>
        <translation>sent by the gateway</translation>
    </message>
    <message>
        <source>не нужен: доменов нет</source>
        <translation>not needed: no domains</translation>
    </message>
    <message>
        <source>шлюз не прислал DNS, укажите его вручную</source>
        <translation>the gateway did not send DNS, enter it manually</translation>
    </message>
    <message>
        <source>ждём ответ шлюза</source>
        <translation>waiting for the gateway’s reply</translation>
    </message>
    <message>
        <source>через %1</source>
        <translation>via %1</translation>
    </message>
    <message>
        <source>напрямую, без ретранслятора</source>
        <translation>directly, without the relay</translation>
    </message>
    <message>
        <source>системные корневые и доверенные отпечатки: %1</source>
        <translation>system root certificates and trusted fingerprints: %1</translation>
    </message>
    <message>
        <source>по системным корневым сертификатам</source>
        <translation>against the system root certificates</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>сетей и адресов — %1, доменов — %2</source>
        <translation>networks and addresses — %1, domains — %2</translation>
    </message>
    <message>
        <source>нет маршрута</source>
        <translation>no route</translation>
    </message>
    <message>
        <source>%1, ожидается %2</source>
        <translation>%1, expected %2</translation>
    </message>
    <message>
        <source>Чужой VPN забирает весь интернет: %1</source>
        <translation>Another VPN takes all Internet traffic: %1</translation>
    </message>
    <message>
        <source>Физическая сеть: %1</source>
        <translation>Physical network: %1</translation>
    </message>
</context>
<context>
    <name>logFormat</name>
    <message numerus="yes">
        <source>%n запись</source>
        <translation>
            <numerusform>%n entry</numerusform>
            <numerusform>%n entries</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n строка</source>
        <translation>
            <numerusform>%n line</numerusform>
            <numerusform>%n lines</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>pelorin::ui::AgentClient</name>
    <message>
        <source>Агент не ответил на команду за %1 с</source>
        <translation>The agent did not answer the command within %1 s</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>No connection to the agent</translation>
    </message>
    <message>
        <source>Связь с агентом…</source>
        <translation>Connecting to the agent…</translation>
    </message>
</context>
<context>
    <name>pelorin::ui::AgentProcess</name>
    <message>
        <source>Слишком большой текст: больше %1 МиБ</source>
        <translation>The text is too large: more than %1 MiB</translation>
    </message>
    <message>
        <source>Агент говорит на протоколе %1.x, интерфейс — на %2.x. Обновите Пелорин.</source>
        <translation>The agent speaks protocol %1.x, the interface speaks %2.x. Update Pelorin.</translation>
    </message>
    <message>
        <source>Агент отклонил рукопожатие (%1)</source>
        <translation>The agent rejected the handshake (%1)</translation>
    </message>
    <message>
        <source>Агент не ответил на hello за %1 с</source>
        <translation>The agent did not answer hello within %1 s</translation>
    </message>
    <message>
        <source>Не удалось запустить агента (%1): %2</source>
        <translation>Could not start the agent (%1): %2</translation>
    </message>
    <message>
        <source>Агент аварийно завершился</source>
        <translation>The agent crashed</translation>
    </message>
    <message>
        <source>Агент завершился (код %1)</source>
        <translation>The agent exited (code %1)</translation>
    </message>
</context>
<context>
    <name>transferFormat</name>
    <message>
        <source>Пелорин %1.pelorin.json</source>
        <translation>Pelorin %1.pelorin.json</translation>
    </message>
    <message>
        <source>Файл не записан: </source>
        <translation>The file was not written: </translation>
    </message>
    <message>
        <source>Файл не прочитан: </source>
        <translation>The file was not read: </translation>
    </message>
    <message>
        <source>Текущие настройки не изменились.</source>
        <translation>Current settings were not changed.</translation>
    </message>
    <message>
        <source>Файл не записан</source>
        <translation>File not written</translation>
    </message>
    <message>
        <source>Экспорт не выполнен</source>
        <translation>Export failed</translation>
    </message>
    <message>
        <source>Файл не принят</source>
        <translation>File not accepted</translation>
    </message>
    <message>
        <source>Файл не прочитан</source>
        <translation>File not read</translation>
    </message>
    <message>
        <source>Часть файлов не принята</source>
        <translation>Some files were not accepted</translation>
    </message>
    <message>
        <source>Файлы не приняты</source>
        <translation>No files were accepted</translation>
    </message>
</context>
</TS>
