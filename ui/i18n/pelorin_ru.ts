<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="ru">
<context>
    <name>AddConnectionWizard</name>
    <message>
        <source>Не удалось создать форму подключения</source>
        <translation>Не удалось создать форму подключения</translation>
    </message>
    <message>
        <source>Проверьте поля подключения</source>
        <translation>Проверьте поля подключения</translation>
    </message>
    <message>
        <source>Подключение не добавлено</source>
        <translation>Подключение не добавлено</translation>
    </message>
    <message>
        <source>Не удалось создать форму выхода</source>
        <translation>Не удалось создать форму выхода</translation>
    </message>
    <message>
        <source>Настройки не приняты</source>
        <translation>Настройки не приняты</translation>
    </message>
    <message>
        <source>Не удалось открыть настройки из кода</source>
        <translation>Не удалось открыть настройки из кода</translation>
    </message>
    <message>
        <source>Что подключаем?</source>
        <translation>Что подключаем?</translation>
    </message>
    <message>
        <source>Внутренняя сеть</source>
        <translation>Внутренняя сеть</translation>
    </message>
    <message>
        <source>Куда подключаемся</source>
        <translation>Куда подключаемся</translation>
    </message>
    <message>
        <source>Вход</source>
        <translation>Вход</translation>
    </message>
    <message>
        <source>Что идёт через шлюз</source>
        <translation>Что идёт через шлюз</translation>
    </message>
    <message>
        <source>Внутренние имена</source>
        <translation>Внутренние имена</translation>
    </message>
    <message>
        <source>Выход в интернет</source>
        <translation>Выход в интернет</translation>
    </message>
    <message>
        <source>Есть ли у вас сервер?</source>
        <translation>Есть ли у вас сервер?</translation>
    </message>
    <message>
        <source>Как получить VPS</source>
        <translation>Как получить VPS</translation>
    </message>
    <message>
        <source>Адрес сервера</source>
        <translation>Адрес сервера</translation>
    </message>
    <message>
        <source>Настройка сервера</source>
        <translation>Настройка сервера</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Сервер</translation>
    </message>
    <message>
        <source>Ключ этого компьютера</source>
        <translation>Ключ этого компьютера</translation>
    </message>
    <message>
        <source>Туннель</source>
        <translation>Туннель</translation>
    </message>
    <message>
        <source>Название и страна</source>
        <translation>Название и страна</translation>
    </message>
    <message>
        <source>Проверьте и добавьте</source>
        <translation>Проверьте и добавьте</translation>
    </message>
    <message>
        <source>Дальше помощник спросит только то, что нужно для выбранного подключения.</source>
        <translation>Дальше помощник спросит только то, что нужно для выбранного подключения.</translation>
    </message>
    <message>
        <source>Подключение к FortiGate открывает сети компании: адреса и имена из вашего списка пойдут через шлюз, всё остальное — как обычно.</source>
        <translation>Подключение к FortiGate открывает сети компании: адреса и имена из вашего списка пойдут через шлюз, всё остальное — как обычно.</translation>
    </message>
    <message>
        <source>Название нужно только вам, адрес шлюза дают в ИТ-отделе.</source>
        <translation>Название нужно только вам, адрес шлюза дают в ИТ-отделе.</translation>
    </message>
    <message>
        <source>Учётная запись для шлюза.</source>
        <translation>Учётная запись для шлюза.</translation>
    </message>
    <message>
        <source>Адреса и сети внутренней сети компании.</source>
        <translation>Адреса и сети внутренней сети компании.</translation>
    </message>
    <message>
        <source>Нужно, если во внутренней сети обращаются по именам, а не по адресам.</source>
        <translation>Нужно, если во внутренней сети обращаются по именам, а не по адресам.</translation>
    </message>
    <message>
        <source>Откуда взять настройки сервера?</source>
        <translation>Откуда взять настройки сервера?</translation>
    </message>
    <message>
        <source>Нужен VPS с публичным IPv4-адресом и доступом по паролю.</source>
        <translation>Нужен VPS с публичным IPv4-адресом и доступом по паролю.</translation>
    </message>
    <message>
        <source>Обычный облачный сервер: он нужен только как выход в интернет из другой страны.</source>
        <translation>Обычный облачный сервер: он нужен только как выход в интернет из другой страны.</translation>
    </message>
    <message>
        <source>Куда Пелорин зайдёт по SSH.</source>
        <translation>Куда Пелорин зайдёт по SSH.</translation>
    </message>
    <message>
        <source>Сервер получит ключ этого компьютера и выберет ему адрес в туннеле.</source>
        <translation>Сервер получит ключ этого компьютера и выберет ему адрес в туннеле.</translation>
    </message>
    <message>
        <source>Адрес сервера и его открытый ключ WireGuard.</source>
        <translation>Адрес сервера и его открытый ключ WireGuard.</translation>
    </message>
    <message>
        <source>Закрытый ключ остаётся на этом компьютере, на сервер нужно добавить открытый.</source>
        <translation>Закрытый ключ остаётся на этом компьютере, на сервер нужно добавить открытый.</translation>
    </message>
    <message>
        <source>Адрес этого компьютера внутри туннеля и DNS. Если сервер настраивал администратор, значения у него.</source>
        <translation>Адрес этого компьютера внутри туннеля и DNS. Если сервер настраивал администратор, значения у него.</translation>
    </message>
    <message>
        <source>Только для вас: так выход будет подписан в списке.</source>
        <translation>Только для вас: так выход будет подписан в списке.</translation>
    </message>
    <message>
        <source>Новое подключение</source>
        <translation>Новое подключение</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Шаг %1 из %2</source>
        <translation>Шаг %1 из %2</translation>
    </message>
    <message>
        <source>Связь с агентом потеряна.</source>
        <translation>Связь с агентом потеряна.</translation>
    </message>
    <message>
        <source>Набранное хранится в окне и вернётся в форму, когда связь восстановится. Продолжить можно будет после этого.</source>
        <translation>Набранное хранится в окне и вернётся в форму, когда связь восстановится. Продолжить можно будет после этого.</translation>
    </message>
    <message>
        <source>Весь остальной трафик идёт через ваш сервер в другой стране (WireGuard).</source>
        <translation>Весь остальной трафик идёт через ваш сервер в другой стране (WireGuard).</translation>
    </message>
    <message>
        <source>Доступ к сетям компании через шлюз FortiGate: нужны адрес шлюза, логин и пароль.</source>
        <translation>Доступ к сетям компании через шлюз FortiGate: нужны адрес шлюза, логин и пароль.</translation>
    </message>
    <message>
        <source>Назад</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Пропустить</source>
        <translation>Пропустить</translation>
    </message>
    <message>
        <source>Начать</source>
        <translation>Начать</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Далее</source>
        <translation>Далее</translation>
    </message>
    <message>
        <source>У меня есть сервер</source>
        <translation>У меня есть сервер</translation>
    </message>
    <message>
        <source>Закрыть помощника?</source>
        <translation>Закрыть помощника?</translation>
    </message>
    <message>
        <source>Сервер уже настроен под ключ этого компьютера. Если закрыть помощника, ключ пропадёт, и сервер придётся настраивать заново.</source>
        <translation>Сервер уже настроен под ключ этого компьютера. Если закрыть помощника, ключ пропадёт, и сервер придётся настраивать заново.</translation>
    </message>
    <message>
        <source>Введённые данные не сохранятся.</source>
        <translation>Введённые данные не сохранятся.</translation>
    </message>
    <message>
        <source>Продолжить настройку</source>
        <translation>Продолжить настройку</translation>
    </message>
    <message>
        <source>Закрыть и стереть введённое</source>
        <translation>Закрыть и стереть введённое</translation>
    </message>
    <message>
        <source>Настройки выхода</source>
        <translation>Настройки выхода</translation>
    </message>
    <message>
        <source>Выберите файл с настройками выхода: .conf WireGuard или .json Пелорина.</source>
        <translation>Выберите файл с настройками выхода: .conf WireGuard или .json Пелорина.</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Настройки выхода (*.conf *.json *.txt)</source>
        <translation>Настройки выхода (*.conf *.json *.txt)</translation>
    </message>
    <message>
        <source>Все файлы (*)</source>
        <translation>Все файлы (*)</translation>
    </message>
</context>
<context>
    <name>AddMenu</name>
    <message>
        <source>Добавить</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Добавить подключение</source>
        <translation>Добавить подключение</translation>
    </message>
    <message>
        <source>Новая внутренняя сеть, импорт профилей openfortivpn или выход в интернет</source>
        <translation>Новая внутренняя сеть, импорт профилей openfortivpn или выход в интернет</translation>
    </message>
    <message>
        <source>Внутренняя сеть (FortiGate)</source>
        <translation>Внутренняя сеть (FortiGate)</translation>
    </message>
    <message>
        <source>Импорт профилей openfortivpn…</source>
        <translation>Импорт профилей openfortivpn…</translation>
    </message>
    <message>
        <source>Выход в интернет (WireGuard)</source>
        <translation>Выход в интернет (WireGuard)</translation>
    </message>
</context>
<context>
    <name>Application</name>
    <message>
        <source>Пелорин</source>
        <translation>Пелорин</translation>
    </message>
    <message>
        <source>Пелорин продолжает работать в трее</source>
        <translation>Пелорин продолжает работать в трее</translation>
    </message>
</context>
<context>
    <name>BannerGallery</name>
    <message>
        <source>Защита снята: служба Пелорина остановилась с ошибкой</source>
        <translation>Защита снята: служба Пелорина остановилась с ошибкой</translation>
    </message>
    <message>
        <source>Трафик идёт напрямую, без VPN.</source>
        <translation>Трафик идёт напрямую, без VPN.</translation>
    </message>
    <message>
        <source>Перезапустите службу:</source>
        <translation>Перезапустите службу:</translation>
    </message>
    <message>
        <source>Причину сбоя покажет:</source>
        <translation>Причину сбоя покажет:</translation>
    </message>
    <message>
        <source>Служба Пелорина не запущена</source>
        <translation>Служба Пелорина не запущена</translation>
    </message>
    <message>
        <source>запустите её:</source>
        <translation>запустите её:</translation>
    </message>
    <message>
        <source>Нет доступа к службе</source>
        <translation>Нет доступа к службе</translation>
    </message>
    <message>
        <source>добавьте пользователя в группу pelorin</source>
        <translation>добавьте пользователя в группу pelorin</translation>
    </message>
</context>
<context>
    <name>ButtonsGallery</name>
    <message>
        <source>Кнопка</source>
        <translation>Кнопка</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Удалить…</source>
        <translation>Удалить…</translation>
    </message>
</context>
<context>
    <name>CertificateTrustBox</name>
    <message>
        <source>Отпечаток не добавлен.</source>
        <translation>Отпечаток не добавлен.</translation>
    </message>
    <message>
        <source>Проверка</source>
        <translation>Проверка</translation>
    </message>
    <message>
        <source>системные корневые и доверенные отпечатки: %1</source>
        <translation>системные корневые и доверенные отпечатки: %1</translation>
    </message>
    <message>
        <source>по системным корневым сертификатам</source>
        <translation>по системным корневым сертификатам</translation>
    </message>
    <message>
        <source>Владелец</source>
        <translation>Владелец</translation>
    </message>
    <message>
        <source>Владелец сертификата: %1</source>
        <translation>Владелец сертификата: %1</translation>
    </message>
    <message>
        <source>Издатель</source>
        <translation>Издатель</translation>
    </message>
    <message>
        <source>Издатель сертификата: %1</source>
        <translation>Издатель сертификата: %1</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>Отпечаток SHA-256: %1</source>
        <translation>Отпечаток SHA-256: %1</translation>
    </message>
    <message>
        <source>Скопировать отпечаток</source>
        <translation>Скопировать отпечаток</translation>
    </message>
    <message>
        <source>Доверять этому сертификату</source>
        <translation>Доверять этому сертификату</translation>
    </message>
    <message>
        <source>Отпечаток попадёт в профиль, подключение включится снова</source>
        <translation>Отпечаток попадёт в профиль, подключение включится снова</translation>
    </message>
</context>
<context>
    <name>CheckCatalog</name>
    <message>
        <source>Сбой — %1. Делает: %2.</source>
        <translation>Сбой — %1. Делает: %2.</translation>
    </message>
    <message>
        <source>все</source>
        <translation>все</translation>
    </message>
    <message>
        <source>выход</source>
        <translation>выход</translation>
    </message>
    <message>
        <source>Агент этой версии не отдаёт справочник проверок. Обновите Пелорин.</source>
        <translation>Агент этой версии не отдаёт справочник проверок. Обновите Пелорин.</translation>
    </message>
    <message>
        <source>Справочник проверок пришёл в неожиданном виде.</source>
        <translation>Справочник проверок пришёл в неожиданном виде.</translation>
    </message>
</context>
<context>
    <name>CheckOverrideRow</name>
    <message>
        <source>Сбой — %1. Делает: %2.</source>
        <translation>Сбой — %1. Делает: %2.</translation>
    </message>
    <message>
        <source>вкл.</source>
        <translation>вкл.</translation>
    </message>
    <message>
        <source>выкл.</source>
        <translation>выкл.</translation>
    </message>
    <message>
        <source>Как в общих</source>
        <translation>Как в общих</translation>
    </message>
    <message>
        <source>Включено</source>
        <translation>Включено</translation>
    </message>
    <message>
        <source>Выключено</source>
        <translation>Выключено</translation>
    </message>
    <message>
        <source>Проверка работает</source>
        <translation>Проверка работает</translation>
    </message>
    <message>
        <source>Проверка выключена</source>
        <translation>Проверка выключена</translation>
    </message>
    <message>
        <source>выключить нельзя</source>
        <translation>выключить нельзя</translation>
    </message>
</context>
<context>
    <name>ChecksEditor</name>
    <message>
        <source>Подключение не выбрано</source>
        <translation>Подключение не выбрано</translation>
    </message>
    <message>
        <source>Загружаем настройки…</source>
        <translation>Загружаем настройки…</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>Нет связи с агентом</translation>
    </message>
    <message>
        <source>Подключение не найдено</source>
        <translation>Подключение не найдено</translation>
    </message>
    <message>
        <source>Загружаем справочник проверок…</source>
        <translation>Загружаем справочник проверок…</translation>
    </message>
    <message>
        <source>Справочник проверок недоступен</source>
        <translation>Справочник проверок недоступен</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Проверки подключения</source>
        <translation>Проверки подключения</translation>
    </message>
    <message>
        <source>Не удалось изменить проверку</source>
        <translation>Не удалось изменить проверку</translation>
    </message>
    <message>
        <source>Скрыть</source>
        <translation>Скрыть</translation>
    </message>
    <message>
        <source>Проверки этого подключения</source>
        <translation>Проверки этого подключения</translation>
    </message>
    <message>
        <source>«Как в общих» берёт значение с вкладки «Регламент». Так можно оставить одну проверку и смотреть, что именно ломается. Изменения применяются сразу.</source>
        <translation>«Как в общих» берёт значение с вкладки «Регламент». Так можно оставить одну проверку и смотреть, что именно ломается. Изменения применяются сразу.</translation>
    </message>
    <message>
        <source>Действие восстановления</source>
        <translation>Действие восстановления</translation>
    </message>
    <message>
        <source>Сейчас</source>
        <translation>Сейчас</translation>
    </message>
    <message>
        <source>Открыть «Регламент»</source>
        <translation>Открыть «Регламент»</translation>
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
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Понятно</source>
        <translation>Понятно</translation>
    </message>
</context>
<context>
    <name>ConnectionCard</name>
    <message>
        <source>Состояние</source>
        <translation>Состояние</translation>
    </message>
    <message>
        <source>Профиль</source>
        <translation>Профиль</translation>
    </message>
    <message>
        <source>Проверки</source>
        <translation>Проверки</translation>
    </message>
    <message>
        <source>Журнал</source>
        <translation>Журнал</translation>
    </message>
</context>
<context>
    <name>ConnectionEmptyState</name>
    <message>
        <source>Подключений пока нет</source>
        <translation>Подключений пока нет</translation>
    </message>
    <message>
        <source>Добавьте внутреннюю сеть FortiGate: шлюз, логин, пароль и IP или домены, которые пойдут в туннель. Профили openfortivpn (.conf) можно импортировать.</source>
        <translation>Добавьте внутреннюю сеть FortiGate: шлюз, логин, пароль и IP или домены, которые пойдут в туннель. Профили openfortivpn (.conf) можно импортировать.</translation>
    </message>
    <message>
        <source>Новое подключение</source>
        <translation>Новое подключение</translation>
    </message>
    <message>
        <source>Импорт профилей openfortivpn…</source>
        <translation>Импорт профилей openfortivpn…</translation>
    </message>
    <message>
        <source>Или выход в интернет через WireGuard</source>
        <translation>Или выход в интернет через WireGuard</translation>
    </message>
</context>
<context>
    <name>ConnectionHeader</name>
    <message>
        <source>Проверить маршрут: показать маршруты для сервера, адреса профиля и DNS</source>
        <translation>Проверить маршрут: показать маршруты для сервера, адреса профиля и DNS</translation>
    </message>
    <message>
        <source>Показать маршруты для сервера, адреса профиля и DNS</source>
        <translation>Показать маршруты для сервера, адреса профиля и DNS</translation>
    </message>
    <message>
        <source>Служба не отвечает</source>
        <translation>Служба не отвечает</translation>
    </message>
    <message>
        <source>Выключить подключение</source>
        <translation>Выключить подключение</translation>
    </message>
    <message>
        <source>Включить подключение</source>
        <translation>Включить подключение</translation>
    </message>
    <message>
        <source>Заполните поля и нажмите «Добавить»: ключ клиента уже создан</source>
        <translation>Заполните поля и нажмите «Добавить»: ключ клиента уже создан</translation>
    </message>
    <message>
        <source>Заполните поля и нажмите «Добавить»</source>
        <translation>Заполните поля и нажмите «Добавить»</translation>
    </message>
    <message>
        <source>Проверить маршрут…</source>
        <translation>Проверить маршрут…</translation>
    </message>
    <message>
        <source>Проверить маршрут</source>
        <translation>Проверить маршрут</translation>
    </message>
    <message>
        <source>Подключение «%1»</source>
        <translation>Подключение «%1»</translation>
    </message>
</context>
<context>
    <name>ConnectionList</name>
    <message>
        <source>Список подключений</source>
        <translation>Список подключений</translation>
    </message>
    <message>
        <source>Выход в интернет</source>
        <translation>Выход в интернет</translation>
    </message>
    <message>
        <source>Внутренние сети</source>
        <translation>Внутренние сети</translation>
    </message>
    <message>
        <source>Добавить внутреннюю сеть</source>
        <translation>Добавить внутреннюю сеть</translation>
    </message>
    <message>
        <source>Прямо в интернет</source>
        <translation>Прямо в интернет</translation>
    </message>
    <message>
        <source>Не сохранено</source>
        <translation>Не сохранено</translation>
    </message>
</context>
<context>
    <name>ConnectionListRow</name>
    <message>
        <source>есть несохранённые изменения</source>
        <translation>есть несохранённые изменения</translation>
    </message>
    <message>
        <source>Есть несохранённые изменения</source>
        <translation>Есть несохранённые изменения</translation>
    </message>
</context>
<context>
    <name>ConnectionLogView</name>
    <message>
        <source>Агент не ответил.</source>
        <translation>Агент не ответил.</translation>
    </message>
    <message>
        <source>Следить за концом</source>
        <translation>Следить за концом</translation>
    </message>
    <message>
        <source>Очистить журнал «%1»?</source>
        <translation>Очистить журнал «%1»?</translation>
    </message>
    <message>
        <source>Очистить журнал подключения?</source>
        <translation>Очистить журнал подключения?</translation>
    </message>
    <message>
        <source>Не удалось прочитать журнал</source>
        <translation>Не удалось прочитать журнал</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Не удалось удалить старые файлы журнала</source>
        <translation>Не удалось удалить старые файлы журнала</translation>
    </message>
    <message>
        <source>Подключение не выбрано</source>
        <translation>Подключение не выбрано</translation>
    </message>
    <message>
        <source>Журнал пуст</source>
        <translation>Журнал пуст</translation>
    </message>
    <message>
        <source>Сюда пишутся вывод туннеля, отпечаток сертификата сервера и каждый поставленный или снятый маршрут.</source>
        <translation>Сюда пишутся вывод туннеля, отпечаток сертификата сервера и каждый поставленный или снятый маршрут.</translation>
    </message>
</context>
<context>
    <name>ConnectionLogsBrowser</name>
    <message>
        <source>Подключение</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>Подключений нет</source>
        <translation>Подключений нет</translation>
    </message>
    <message>
        <source>У каждого подключения свой журнал: он появится, когда подключение включат.</source>
        <translation>У каждого подключения свой журнал: он появится, когда подключение включат.</translation>
    </message>
</context>
<context>
    <name>ConnectionSwitch</name>
    <message>
        <source>Подключение</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>Выключить</source>
        <translation>Выключить</translation>
    </message>
    <message>
        <source>Включить</source>
        <translation>Включить</translation>
    </message>
    <message>
        <source>Служба не отвечает</source>
        <translation>Служба не отвечает</translation>
    </message>
</context>
<context>
    <name>ConnectionsPane</name>
    <message>
        <source>Подключения</source>
        <translation>Подключения</translation>
    </message>
    <message>
        <source>Прямо в интернет</source>
        <translation>Прямо в интернет</translation>
    </message>
    <message>
        <source>Связь с агентом…</source>
        <translation>Связь с агентом…</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>Нет связи с агентом</translation>
    </message>
    <message>
        <source>Подключения появятся, когда связь восстановится.</source>
        <translation>Подключения появятся, когда связь восстановится.</translation>
    </message>
    <message>
        <source>Выберите подключение</source>
        <translation>Выберите подключение</translation>
    </message>
    <message>
        <source>Слева — внутренние сети, выходы в интернет и общий список «Прямо в интернет».</source>
        <translation>Слева — внутренние сети, выходы в интернет и общий список «Прямо в интернет».</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>CopyButton</name>
    <message>
        <source>Скопировать</source>
        <translation>Скопировать</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Скопировано</translation>
    </message>
</context>
<context>
    <name>CountryCombo</name>
    <message>
        <source>Страна</source>
        <translation>Страна</translation>
    </message>
    <message>
        <source>Не указана</source>
        <translation>Не указана</translation>
    </message>
</context>
<context>
    <name>DialogsGallery</name>
    <message>
        <source>Удалить подключение «Офис»?</source>
        <translation>Удалить подключение «Офис»?</translation>
    </message>
    <message>
        <source>Подключение и его пароль будут удалены с этого компьютера.</source>
        <translation>Подключение и его пароль будут удалены с этого компьютера.</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Удалить</translation>
    </message>
</context>
<context>
    <name>DirectListEditor</name>
    <message>
        <source>Список «Прямо в интернет»</source>
        <translation>Список «Прямо в интернет»</translation>
    </message>
    <message>
        <source>Прямо в интернет</source>
        <translation>Прямо в интернет</translation>
    </message>
    <message>
        <source>Один список на все выходы: эти адреса идут через провайдера, мимо VPS</source>
        <translation>Один список на все выходы: эти адреса идут через провайдера, мимо VPS</translation>
    </message>
    <message>
        <source>Новый набор</source>
        <translation>Новый набор</translation>
    </message>
    <message>
        <source>Домены в наборах резолвятся через DNS вашей сети, не через DNS выхода, и покрывают поддомены. Адреса шлюзов FortiGate и серверов WireGuard сюда писать не нужно: они и так идут напрямую. Запись, которая пересекается с внутренним подключением, остаётся в его туннеле.</source>
        <translation>Домены в наборах резолвятся через DNS вашей сети, не через DNS выхода, и покрывают поддомены. Адреса шлюзов FortiGate и серверов WireGuard сюда писать не нужно: они и так идут напрямую. Запись, которая пересекается с внутренним подключением, остаётся в его туннеле.</translation>
    </message>
    <message>
        <source>Как резолвятся домены сейчас</source>
        <translation>Как резолвятся домены сейчас</translation>
    </message>
    <message>
        <source>Если DNS сети не ответил, прежние адреса остаются, пока не истекли. В выход такое имя не отправляется.</source>
        <translation>Если DNS сети не ответил, прежние адреса остаются, пока не истекли. В выход такое имя не отправляется.</translation>
    </message>
</context>
<context>
    <name>DirectSetsSection</name>
    <message>
        <source>Сетей: %1, доменов: %2</source>
        <translation>Сетей: %1, доменов: %2</translation>
    </message>
    <message>
        <source>Наборы с сайта</source>
        <translation>Наборы с сайта</translation>
    </message>
    <message>
        <source>Страна: %1. Наборы обновляются сами раз в сутки; включённый набор действует сразу.</source>
        <translation>Страна: %1. Наборы обновляются сами раз в сутки; включённый набор действует сразу.</translation>
    </message>
    <message>
        <source>Сайт недоступен в этой сборке.</source>
        <translation>Сайт недоступен в этой сборке.</translation>
    </message>
    <message>
        <source>Для вашего региона наборов пока нет.</source>
        <translation>Для вашего региона наборов пока нет.</translation>
    </message>
    <message>
        <source>Наборов нет</source>
        <translation>Наборов нет</translation>
    </message>
    <message>
        <source>Скрыть состав</source>
        <translation>Скрыть состав</translation>
    </message>
    <message>
        <source>Состав</source>
        <translation>Состав</translation>
    </message>
    <message>
        <source>Адреса и сети</source>
        <translation>Адреса и сети</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Домены</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Снят с сайта: не действует, пока сайт его не вернёт</source>
        <translation>Снят с сайта: не действует, пока сайт его не вернёт</translation>
    </message>
    <message>
        <source>Обновить сейчас</source>
        <translation>Обновить сейчас</translation>
    </message>
    <message>
        <source>Мои наборы</source>
        <translation>Мои наборы</translation>
    </message>
    <message>
        <source>Свои наборы и комментарии синхронизируются между вашими устройствами вместе с остальными настройками.</source>
        <translation>Свои наборы и комментарии синхронизируются между вашими устройствами вместе с остальными настройками.</translation>
    </message>
    <message>
        <source>Записей: %1</source>
        <translation>Записей: %1</translation>
    </message>
    <message>
        <source>Изменить</source>
        <translation>Изменить</translation>
    </message>
    <message>
        <source>Наборов пока нет. Новый набор создаётся кнопкой «+» вверху справа.</source>
        <translation>Наборов пока нет. Новый набор создаётся кнопкой «+» вверху справа.</translation>
    </message>
    <message>
        <source>Всего мимо VPN: сетей и адресов — %1, доменов — %2.</source>
        <translation>Всего мимо VPN: сетей и адресов — %1, доменов — %2.</translation>
    </message>
</context>
<context>
    <name>DomainStatusRow</name>
    <message>
        <source>ещё не резолвился</source>
        <translation>ещё не резолвился</translation>
    </message>
</context>
<context>
    <name>EditorFrame</name>
    <message>
        <source>Остальные поля можно сохранить: секреты останутся прежними.</source>
        <translation>Остальные поля можно сохранить: секреты останутся прежними.</translation>
    </message>
    <message>
        <source>Форма не открылась</source>
        <translation>Форма не открылась</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Связь с агентом потеряна.</source>
        <translation>Связь с агентом потеряна.</translation>
    </message>
    <message>
        <source>Набранное хранится в окне и вернётся в форму, когда связь восстановится. Сохранить можно будет после этого.</source>
        <translation>Набранное хранится в окне и вернётся в форму, когда связь восстановится. Сохранить можно будет после этого.</translation>
    </message>
    <message>
        <source>Удаление не выполнено</source>
        <translation>Удаление не выполнено</translation>
    </message>
</context>
<context>
    <name>ExitEditor</name>
    <message>
        <source>Нидерланды</source>
        <translation>Нидерланды</translation>
    </message>
    <message>
        <source>%1 Серверу нужен только публичный ключ компьютера — его подставляет скрипт для VPS.</source>
        <translation>%1 Серверу нужен только публичный ключ компьютера — его подставляет скрипт для VPS.</translation>
    </message>
    <message>
        <source>Приватный и общий ключи лежат в хранилище секретов. Серверу нужен только публичный ключ компьютера — его подставляет скрипт для VPS.</source>
        <translation>Приватный и общий ключи лежат в хранилище секретов. Серверу нужен только публичный ключ компьютера — его подставляет скрипт для VPS.</translation>
    </message>
    <message>
        <source>Редактор выхода</source>
        <translation>Редактор выхода</translation>
    </message>
    <message>
        <source>Агент не прислал ключ</source>
        <translation>Агент не прислал ключ</translation>
    </message>
    <message>
        <source>Выход не выбран</source>
        <translation>Выход не выбран</translation>
    </message>
    <message>
        <source>Выберите выход в списке или добавьте новый.</source>
        <translation>Выберите выход в списке или добавьте новый.</translation>
    </message>
    <message>
        <source>Открываем выход…</source>
        <translation>Открываем выход…</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Выполнение скрипта остановлено: окно скрипта закрылось до ответа сервера.</source>
        <translation>Выполнение скрипта остановлено: окно скрипта закрылось до ответа сервера.</translation>
    </message>
    <message>
        <source>Сервер мог успеть измениться. Запустите скрипт для VPS ещё раз, чтобы закончить настройку.</source>
        <translation>Сервер мог успеть измениться. Запустите скрипт для VPS ещё раз, чтобы закончить настройку.</translation>
    </message>
    <message>
        <source>Добавить этот компьютер на VPS…</source>
        <translation>Добавить этот компьютер на VPS…</translation>
    </message>
    <message>
        <source>Скрипт для VPS…</source>
        <translation>Скрипт для VPS…</translation>
    </message>
    <message>
        <source>Скрипт уже выполнен</source>
        <translation>Скрипт уже выполнен</translation>
    </message>
    <message>
        <source>Сервер выхода</source>
        <translation>Сервер выхода</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Страна</source>
        <translation>Страна</translation>
    </message>
    <message>
        <source>Адрес VPS</source>
        <translation>Адрес VPS</translation>
    </message>
    <message>
        <source>Порт UDP</source>
        <translation>Порт UDP</translation>
    </message>
    <message>
        <source>Маскировка WireGuard</source>
        <translation>Маскировка WireGuard</translation>
    </message>
    <message>
        <source>Ключи WireGuard</source>
        <translation>Ключи WireGuard</translation>
    </message>
    <message>
        <source>Публичный ключ сервера</source>
        <translation>Публичный ключ сервера</translation>
    </message>
    <message>
        <source>печатает скрипт для VPS</source>
        <translation>печатает скрипт для VPS</translation>
    </message>
    <message>
        <source>Приватный ключ компьютера</source>
        <translation>Приватный ключ компьютера</translation>
    </message>
    <message>
        <source>в хранилище секретов</source>
        <translation>в хранилище секретов</translation>
    </message>
    <message>
        <source>Новый…</source>
        <translation>Новый…</translation>
    </message>
    <message>
        <source>Создать новый приватный ключ</source>
        <translation>Создать новый приватный ключ</translation>
    </message>
    <message>
        <source>Публичный ключ компьютера</source>
        <translation>Публичный ключ компьютера</translation>
    </message>
    <message>
        <source>Публичный ключ компьютера: %1</source>
        <translation>Публичный ключ компьютера: %1</translation>
    </message>
    <message>
        <source>Скопировать публичный ключ</source>
        <translation>Скопировать публичный ключ</translation>
    </message>
    <message>
        <source>появится с приватным ключом</source>
        <translation>появится с приватным ключом</translation>
    </message>
    <message>
        <source>Общий ключ (PSK)</source>
        <translation>Общий ключ (PSK)</translation>
    </message>
    <message>
        <source>необязательно</source>
        <translation>необязательно</translation>
    </message>
    <message>
        <source>Создать</source>
        <translation>Создать</translation>
    </message>
    <message>
        <source>Создать общий ключ</source>
        <translation>Создать общий ключ</translation>
    </message>
    <message>
        <source>Показывать ключи</source>
        <translation>Показывать ключи</translation>
    </message>
    <message>
        <source>Создан новый ключ. Сервер не узнает этот компьютер, пока в его wg0.conf не впишут новый публичный ключ.</source>
        <translation>Создан новый ключ. Сервер не узнает этот компьютер, пока в его wg0.conf не впишут новый публичный ключ.</translation>
    </message>
    <message>
        <source>Сохраните выход и снова запустите скрипт для VPS.</source>
        <translation>Сохраните выход и снова запустите скрипт для VPS.</translation>
    </message>
    <message>
        <source>Выход сохранён. Запустите скрипт для VPS ещё раз: он впишет новый ключ на сервер.</source>
        <translation>Выход сохранён. Запустите скрипт для VPS ещё раз: он впишет новый ключ на сервер.</translation>
    </message>
    <message>
        <source>Хранилище секретов не отдало ключи этого выхода.</source>
        <translation>Хранилище секретов не отдало ключи этого выхода.</translation>
    </message>
    <message>
        <source>Туннель</source>
        <translation>Туннель</translation>
    </message>
    <message>
        <source>Пока выход включён, systemd-resolved спрашивает службу Пелорина на 127.0.0.1, а служба передаёт запросы этому DNS через туннель: нужен DNS на VPS или публичный, достижимый через туннель. Домены внутренних сетей и списка «Прямо в интернет» по-прежнему резолвятся своими DNS.</source>
        <translation>Пока выход включён, systemd-resolved спрашивает службу Пелорина на 127.0.0.1, а служба передаёт запросы этому DNS через туннель: нужен DNS на VPS или публичный, достижимый через туннель. Домены внутренних сетей и списка «Прямо в интернет» по-прежнему резолвятся своими DNS.</translation>
    </message>
    <message>
        <source>Адрес компьютера в туннеле</source>
        <translation>Адрес компьютера в туннеле</translation>
    </message>
    <message>
        <source>Адрес выбирает сервер, когда выполняется скрипт для VPS, и Пелорин подставляет его сам. Вручную менять не нужно.</source>
        <translation>Адрес выбирает сервер, когда выполняется скрипт для VPS, и Пелорин подставляет его сам. Вручную менять не нужно.</translation>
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
        <translation>Keepalive, с</translation>
    </message>
    <message>
        <source>Keepalive, секунд</source>
        <translation>Keepalive, секунд</translation>
    </message>
    <message>
        <source>0 — выключен</source>
        <translation>0 — выключен</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Сервер</translation>
    </message>
    <message>
        <source>Для Ubuntu 24.04 или Debian 12. Повторный запуск дописывает этот компьютер и не удаляет остальные, а сервер переводит в режим маскировки из формы. На втором компьютере делать ничего особого не нужно: Пелорин создаст ключ, скрипт выберет свободный адрес в туннеле, и адрес подставится в форму.</source>
        <translation>Для Ubuntu 24.04 или Debian 12. Повторный запуск дописывает этот компьютер и не удаляет остальные, а сервер переводит в режим маскировки из формы. На втором компьютере делать ничего особого не нужно: Пелорин создаст ключ, скрипт выберет свободный адрес в туннеле, и адрес подставится в форму.</translation>
    </message>
    <message>
        <source>Удалить «%1»?</source>
        <translation>Удалить «%1»?</translation>
    </message>
    <message>
        <source>выход</source>
        <translation>выход</translation>
    </message>
    <message>
        <source>Выход выключится, маршруты и DNS вернутся как были, ключи удалятся из хранилища секретов.</source>
        <translation>Выход выключится, маршруты и DNS вернутся как были, ключи удалятся из хранилища секретов.</translation>
    </message>
    <message>
        <source>Удалить выход</source>
        <translation>Удалить выход</translation>
    </message>
    <message>
        <source>Создать новый ключ этого компьютера?</source>
        <translation>Создать новый ключ этого компьютера?</translation>
    </message>
    <message>
        <source>Сервер перестанет узнавать этот компьютер, пока в его wg0.conf не впишут новый публичный ключ. Проще всего — сохранить и снова запустить скрипт для VPS.</source>
        <translation>Сервер перестанет узнавать этот компьютер, пока в его wg0.conf не впишут новый публичный ключ. Проще всего — сохранить и снова запустить скрипт для VPS.</translation>
    </message>
    <message>
        <source>Создать новый ключ</source>
        <translation>Создать новый ключ</translation>
    </message>
    <message>
        <source>Ключ не создан</source>
        <translation>Ключ не создан</translation>
    </message>
</context>
<context>
    <name>ExitStatusView</name>
    <message>
        <source>Профиль изменён на другом устройстве. Туннель работает по старым настройкам, пока его не переподключить.</source>
        <translation>Профиль изменён на другом устройстве. Туннель работает по старым настройкам, пока его не переподключить.</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Внешний IPv4</source>
        <translation>Внешний IPv4</translation>
    </message>
    <message>
        <source>проверяется…</source>
        <translation>проверяется…</translation>
    </message>
    <message>
        <source>Рукопожатие</source>
        <translation>Рукопожатие</translation>
    </message>
    <message>
        <source>Сервер WireGuard</source>
        <translation>Сервер WireGuard</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Сервер</translation>
    </message>
    <message>
        <source>Выход включён и ждёт своей очереди: причина — выше.</source>
        <translation>Выход включён и ждёт своей очереди: причина — выше.</translation>
    </message>
    <message>
        <source>Включите выход переключателем вверху. Включение гасит другой выход, если он был включён.</source>
        <translation>Включите выход переключателем вверху. Включение гасит другой выход, если он был включён.</translation>
    </message>
    <message>
        <source>DNS на время выхода</source>
        <translation>DNS на время выхода</translation>
    </message>
    <message>
        <source>Прямо в интернет</source>
        <translation>Прямо в интернет</translation>
    </message>
    <message>
        <source>Один список на все выходы: эти адреса идут через провайдера, мимо VPS.</source>
        <translation>Один список на все выходы: эти адреса идут через провайдера, мимо VPS.</translation>
    </message>
    <message>
        <source>Записей</source>
        <translation>Записей</translation>
    </message>
    <message>
        <source>Открыть список «Прямо в интернет»</source>
        <translation>Открыть список «Прямо в интернет»</translation>
    </message>
</context>
<context>
    <name>ExportFlow</name>
    <message>
        <source>Файл будет содержать пароли и ключи</source>
        <translation>Файл будет содержать пароли и ключи</translation>
    </message>
    <message>
        <source>В файл попадут пароли FortiGate и ключи WireGuard. Читать его сможет только ваша учётная запись. Не кладите файл в git и не пересылайте.</source>
        <translation>В файл попадут пароли FortiGate и ключи WireGuard. Читать его сможет только ваша учётная запись. Не кладите файл в git и не пересылайте.</translation>
    </message>
    <message>
        <source>Продолжить…</source>
        <translation>Продолжить…</translation>
    </message>
    <message>
        <source>Экспорт настроек</source>
        <translation>Экспорт настроек</translation>
    </message>
    <message>
        <source>В файле будут пароли и ключи. Не кладите его в git и не пересылайте.</source>
        <translation>В файле будут пароли и ключи. Не кладите его в git и не пересылайте.</translation>
    </message>
    <message>
        <source>Экспортировать</source>
        <translation>Экспортировать</translation>
    </message>
    <message>
        <source>Настройки Пелорина (*.pelorin.json)</source>
        <translation>Настройки Пелорина (*.pelorin.json)</translation>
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
        <translation>Скрыть пароль</translation>
    </message>
    <message>
        <source>Показать пароль</source>
        <translation>Показать пароль</translation>
    </message>
</context>
<context>
    <name>FileDialog</name>
    <message>
        <source>File name</source>
        <translation>Имя файла</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Фильтр</translation>
    </message>
</context>
<context>
    <name>FilePicker</name>
    <message>
        <source>Открыть</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Заменить файл «%1»?</source>
        <translation>Заменить файл «%1»?</translation>
    </message>
    <message>
        <source>Файл с таким именем уже есть в папке «%1». Замена перезапишет его содержимое.</source>
        <translation>Файл с таким именем уже есть в папке «%1». Замена перезапишет его содержимое.</translation>
    </message>
    <message>
        <source>Выбрано файлов: %1</source>
        <translation>Выбрано файлов: %1</translation>
    </message>
    <message>
        <source>Это окно выбора файла берёт по одному файлу. Выберите ещё один или продолжайте с выбранными.</source>
        <translation>Это окно выбора файла берёт по одному файлу. Выберите ещё один или продолжайте с выбранными.</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Заменить</source>
        <translation>Заменить</translation>
    </message>
    <message>
        <source>Выбрать ещё…</source>
        <translation>Выбрать ещё…</translation>
    </message>
</context>
<context>
    <name>FormController</name>
    <message>
        <source>Форма ещё не открыта</source>
        <translation>Форма ещё не открыта</translation>
    </message>
    <message>
        <source>Сохранение уже идёт</source>
        <translation>Сохранение уже идёт</translation>
    </message>
</context>
<context>
    <name>FortiImportFlow</name>
    <message>
        <source>Импорт не выполнен</source>
        <translation>Импорт не выполнен</translation>
    </message>
    <message>
        <source>Импорт профилей openfortivpn</source>
        <translation>Импорт профилей openfortivpn</translation>
    </message>
    <message>
        <source>Выберите файлы настроек openfortivpn (.conf). Пелорин перенесёт шлюз, логин, пароль и отпечатки сертификата; адреса и домены вы впишете сами.</source>
        <translation>Выберите файлы настроек openfortivpn (.conf). Пелорин перенесёт шлюз, логин, пароль и отпечатки сертификата; адреса и домены вы впишете сами.</translation>
    </message>
    <message>
        <source>Импортировать</source>
        <translation>Импортировать</translation>
    </message>
    <message>
        <source>Настройки openfortivpn (*.conf)</source>
        <translation>Настройки openfortivpn (*.conf)</translation>
    </message>
    <message>
        <source>Все файлы (*)</source>
        <translation>Все файлы (*)</translation>
    </message>
</context>
<context>
    <name>GatewayPauseDialog</name>
    <message>
        <source>Отмена</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Подключить</source>
        <translation>Подключить</translation>
    </message>
</context>
<context>
    <name>GeneralCheckRow</name>
    <message>
        <source>Сбой — %1. Делает: %2.</source>
        <translation>Сбой — %1. Делает: %2.</translation>
    </message>
    <message>
        <source>Выключить нельзя: повторять вход с тем же неверным паролем бессмысленно, а сервер может заблокировать учётную запись.</source>
        <translation>Выключить нельзя: повторять вход с тем же неверным паролем бессмысленно, а сервер может заблокировать учётную запись.</translation>
    </message>
    <message>
        <source>У выхода — «%1»: %2.</source>
        <translation>У выхода — «%1»: %2.</translation>
    </message>
</context>
<context>
    <name>ImportFlow</name>
    <message>
        <source>Импорт не выполнен</source>
        <translation>Импорт не выполнен</translation>
    </message>
    <message>
        <source>Импорт настроек</source>
        <translation>Импорт настроек</translation>
    </message>
    <message>
        <source>Выберите файл .pelorin.json. Перед заменой Пелорин покажет, что в нём.</source>
        <translation>Выберите файл .pelorin.json. Перед заменой Пелорин покажет, что в нём.</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Настройки Пелорина (*.pelorin.json *.json)</source>
        <translation>Настройки Пелорина (*.pelorin.json *.json)</translation>
    </message>
    <message>
        <source>Все файлы (*)</source>
        <translation>Все файлы (*)</translation>
    </message>
    <message>
        <source>Заменить настройки из «%1»?</source>
        <translation>Заменить настройки из «%1»?</translation>
    </message>
    <message>
        <source>В файле: %1.

Текущие настройки будут заменены, активные подключения выключены. Пароли и ключи в хранилище секретов перезапишутся из файла.</source>
        <translation>В файле: %1.

Текущие настройки будут заменены, активные подключения выключены. Пароли и ключи в хранилище секретов перезапишутся из файла.</translation>
    </message>
    <message>
        <source>Заменить настройки</source>
        <translation>Заменить настройки</translation>
    </message>
</context>
<context>
    <name>ImportNotes</name>
    <message>
        <source>Импорт из «%1»</source>
        <translation>Импорт из «%1»</translation>
    </message>
    <message>
        <source>Адресов и доменов в нём нет: впишите ниже, что должно идти в туннель, и нажмите «Добавить».</source>
        <translation>Адресов и доменов в нём нет: впишите ниже, что должно идти в туннель, и нажмите «Добавить».</translation>
    </message>
</context>
<context>
    <name>InternalStatusView</name>
    <message>
        <source>Сертификат шлюза</source>
        <translation>Сертификат шлюза</translation>
    </message>
    <message>
        <source>Проверка</source>
        <translation>Проверка</translation>
    </message>
    <message>
        <source>Владелец</source>
        <translation>Владелец</translation>
    </message>
    <message>
        <source>Издатель</source>
        <translation>Издатель</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>Скопировать отпечаток</source>
        <translation>Скопировать отпечаток</translation>
    </message>
    <message>
        <source>Доверять этому сертификату</source>
        <translation>Доверять этому сертификату</translation>
    </message>
    <message>
        <source>Отпечаток попадёт в профиль, подключение включится снова</source>
        <translation>Отпечаток попадёт в профиль, подключение включится снова</translation>
    </message>
    <message>
        <source>Профиль изменён на другом устройстве. Туннель работает по старым настройкам, пока его не переподключить.</source>
        <translation>Профиль изменён на другом устройстве. Туннель работает по старым настройкам, пока его не переподключить.</translation>
    </message>
    <message>
        <source>Исправить логин или пароль</source>
        <translation>Исправить логин или пароль</translation>
    </message>
    <message>
        <source>Подключить сейчас</source>
        <translation>Подключить сейчас</translation>
    </message>
    <message>
        <source>Подключиться здесь. Если шлюз держит другое устройство, Пелорин спросит, на сколько поставить его на паузу.</source>
        <translation>Подключиться здесь. Если шлюз держит другое устройство, Пелорин спросит, на сколько поставить его на паузу.</translation>
    </message>
    <message>
        <source>Туннель</source>
        <translation>Туннель</translation>
    </message>
    <message>
        <source>Шлюз FortiGate</source>
        <translation>Шлюз FortiGate</translation>
    </message>
    <message>
        <source>DNS доменов</source>
        <translation>DNS доменов</translation>
    </message>
    <message>
        <source>Шлюз</source>
        <translation>Шлюз</translation>
    </message>
    <message>
        <source>Подключение включено и ждёт своей очереди: причина — выше.</source>
        <translation>Подключение включено и ждёт своей очереди: причина — выше.</translation>
    </message>
    <message>
        <source>Что идёт в туннель</source>
        <translation>Что идёт в туннель</translation>
    </message>
    <message>
        <source>IPv4</source>
        <translation>IPv4</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>нет</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Домены</translation>
    </message>
</context>
<context>
    <name>LeaveFormDialog</name>
    <message>
        <source>(не добавлено)</source>
        <translation>(не добавлено)</translation>
    </message>
    <message>
        <source>Добавить и закрыть</source>
        <translation>Добавить и закрыть</translation>
    </message>
    <message>
        <source>Сохранить и закрыть</source>
        <translation>Сохранить и закрыть</translation>
    </message>
    <message>
        <source>Добавить и выйти</source>
        <translation>Добавить и выйти</translation>
    </message>
    <message>
        <source>Сохранить и выйти</source>
        <translation>Сохранить и выйти</translation>
    </message>
    <message>
        <source>Добавить и уйти</source>
        <translation>Добавить и уйти</translation>
    </message>
    <message>
        <source>Сохранить и уйти</source>
        <translation>Сохранить и уйти</translation>
    </message>
    <message>
        <source>Закрыть без сохранения</source>
        <translation>Закрыть без сохранения</translation>
    </message>
    <message>
        <source>Выйти без сохранения</source>
        <translation>Выйти без сохранения</translation>
    </message>
    <message>
        <source>Уйти без сохранения</source>
        <translation>Уйти без сохранения</translation>
    </message>
    <message>
        <source>Список «Прямо в интернет»</source>
        <translation>Список «Прямо в интернет»</translation>
    </message>
    <message>
        <source>Выход «%1»</source>
        <translation>Выход «%1»</translation>
    </message>
    <message>
        <source>Подключение «%1»</source>
        <translation>Подключение «%1»</translation>
    </message>
    <message>
        <source>Интерфейс завершится, и всё, что не сохранено, пропадёт.</source>
        <translation>Интерфейс завершится, и всё, что не сохранено, пропадёт.</translation>
    </message>
    <message>
        <source>%1: связи с агентом нет, набранное хранится только в окне.</source>
        <translation>%1: связи с агентом нет, набранное хранится только в окне.</translation>
    </message>
    <message>
        <source>Если уйти, оно пропадёт: вернуть его будет нельзя.</source>
        <translation>Если уйти, оно пропадёт: вернуть его будет нельзя.</translation>
    </message>
    <message>
        <source>Не сохранено: %1.</source>
        <translation>Не сохранено: %1.</translation>
    </message>
    <message>
        <source>Связи с агентом нет: набранное хранится только в окне.</source>
        <translation>Связи с агентом нет: набранное хранится только в окне.</translation>
    </message>
    <message>
        <source>Если уйти, это пропадёт.</source>
        <translation>Если уйти, это пропадёт.</translation>
    </message>
    <message>
        <source>%1 ещё не добавлено.</source>
        <translation>%1 ещё не добавлено.</translation>
    </message>
    <message>
        <source>%1: есть несохранённые изменения.</source>
        <translation>%1: есть несохранённые изменения.</translation>
    </message>
    <message>
        <source>Если уйти, черновик останется в списке с пометкой «Не сохранено»; подключением он станет, когда вы нажмёте «Добавить».</source>
        <translation>Если уйти, черновик останется в списке с пометкой «Не сохранено»; подключением он станет, когда вы нажмёте «Добавить».</translation>
    </message>
    <message>
        <source>Если уйти, они останутся в черновике и будут на месте, когда вы вернётесь, но в работу не пойдут, пока их не сохранить.</source>
        <translation>Если уйти, они останутся в черновике и будут на месте, когда вы вернётесь, но в работу не пойдут, пока их не сохранить.</translation>
    </message>
    <message>
        <source>Закрыть Пелорин без сохранения?</source>
        <translation>Закрыть Пелорин без сохранения?</translation>
    </message>
    <message>
        <source>Выйти без сохранения?</source>
        <translation>Выйти без сохранения?</translation>
    </message>
    <message>
        <source>Уйти, не сохранив?</source>
        <translation>Уйти, не сохранив?</translation>
    </message>
    <message>
        <source>Остаться</source>
        <translation>Остаться</translation>
    </message>
</context>
<context>
    <name>LogActions</name>
    <message>
        <source>Очистить журнал?</source>
        <translation>Очистить журнал?</translation>
    </message>
    <message>
        <source>Ротированные файлы журнала будут удалены, а строки в текущем файле скрыты в этом окне. Запись продолжается.</source>
        <translation>Ротированные файлы журнала будут удалены, а строки в текущем файле скрыты в этом окне. Запись продолжается.</translation>
    </message>
    <message>
        <source>Не удалось открыть журнал</source>
        <translation>Не удалось открыть журнал</translation>
    </message>
    <message>
        <source>Не удалось открыть каталог журналов</source>
        <translation>Не удалось открыть каталог журналов</translation>
    </message>
    <message>
        <source>Открыть журнал</source>
        <translation>Открыть журнал</translation>
    </message>
    <message>
        <source>Показать в папке</source>
        <translation>Показать в папке</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>Удалить ротированные файлы и спрятать текущие строки. Запись продолжается.</source>
        <translation>Удалить ротированные файлы и спрятать текущие строки. Запись продолжается.</translation>
    </message>
    <message>
        <source>Система не нашла программу для этого адреса. Путь можно скопировать и открыть вручную.</source>
        <translation>Система не нашла программу для этого адреса. Путь можно скопировать и открыть вручную.</translation>
    </message>
    <message>
        <source>Скопировать путь</source>
        <translation>Скопировать путь</translation>
    </message>
</context>
<context>
    <name>LogLinesView</name>
    <message>
        <source>Журнал подключения</source>
        <translation>Журнал подключения</translation>
    </message>
</context>
<context>
    <name>LogTextView</name>
    <message>
        <source>Записей нет</source>
        <translation>Записей нет</translation>
    </message>
    <message>
        <source>Журнал</source>
        <translation>Журнал</translation>
    </message>
</context>
<context>
    <name>LogsPane</name>
    <message>
        <source>Регламентное задание</source>
        <translation>Регламентное задание</translation>
    </message>
    <message>
        <source>Подключения</source>
        <translation>Подключения</translation>
    </message>
    <message>
        <source>Вид журнала</source>
        <translation>Вид журнала</translation>
    </message>
</context>
<context>
    <name>NoticeStack</name>
    <message>
        <source>Не удалось переключить подключение</source>
        <translation>Не удалось переключить подключение</translation>
    </message>
</context>
<context>
    <name>NoticeView</name>
    <message>
        <source>Закрыть</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>NoticesGallery</name>
    <message>
        <source>Настройки сохранены</source>
        <translation>Настройки сохранены</translation>
    </message>
    <message>
        <source>Служба отвечает медленно</source>
        <translation>Служба отвечает медленно</translation>
    </message>
    <message>
        <source>Не удалось подключиться: шлюз не ответил за 30 секунд, проверьте адрес и порт.</source>
        <translation>Не удалось подключиться: шлюз не ответил за 30 секунд, проверьте адрес и порт.</translation>
    </message>
    <message>
        <source>Компактный вид</source>
        <translation>Компактный вид</translation>
    </message>
</context>
<context>
    <name>OwnSetDialog</name>
    <message>
        <source>Новый набор</source>
        <translation>Новый набор</translation>
    </message>
    <message>
        <source>Набор</source>
        <translation>Набор</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Адрес, сеть или домен</source>
        <translation>Адрес, сеть или домен</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Адреса и сети</source>
        <translation>Адреса и сети</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Домены</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Записей нет</source>
        <translation>Записей нет</translation>
    </message>
    <message>
        <source>Комментарий</source>
        <translation>Комментарий</translation>
    </message>
    <message>
        <source>Удалить запись</source>
        <translation>Удалить запись</translation>
    </message>
    <message>
        <source>Можно вставить сразу несколько записей: по одной в строке или через запятую. Комментарий пишется после «#». Домен покрывает и его поддомены.</source>
        <translation>Можно вставить сразу несколько записей: по одной в строке или через запятую. Комментарий пишется после «#». Домен покрывает и его поддомены.</translation>
    </message>
    <message>
        <source>Удалить набор</source>
        <translation>Удалить набор</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Удалить набор «%1»?</source>
        <translation>Удалить набор «%1»?</translation>
    </message>
    <message>
        <source>Набор удалится и на других ваших устройствах, которые синхронизируют настройки.</source>
        <translation>Набор удалится и на других ваших устройствах, которые синхронизируют настройки.</translation>
    </message>
</context>
<context>
    <name>PagesGallery</name>
    <message>
        <source>Журналы</source>
        <translation>Журналы</translation>
    </message>
    <message>
        <source>Записи службы и подключений</source>
        <translation>Записи службы и подключений</translation>
    </message>
    <message>
        <source>подключение начато</source>
        <translation>подключение начато</translation>
    </message>
    <message>
        <source>Проверки</source>
        <translation>Проверки</translation>
    </message>
</context>
<context>
    <name>PanePlaceholder</name>
    <message>
        <source>Экран в работе</source>
        <translation>Экран в работе</translation>
    </message>
    <message>
        <source>Эта вкладка появится в одной из следующих сборок.</source>
        <translation>Эта вкладка появится в одной из следующих сборок.</translation>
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
        <translation>Укажите путь к файлу</translation>
    </message>
    <message>
        <source>Нужен полный путь к файлу: он начинается с «/»</source>
        <translation>Нужен полный путь к файлу: он начинается с «/»</translation>
    </message>
    <message>
        <source>Такой файл уже есть. Нажмите «Заменить», чтобы записать поверх него.</source>
        <translation>Такой файл уже есть. Нажмите «Заменить», чтобы записать поверх него.</translation>
    </message>
    <message>
        <source>/home/user/файл</source>
        <translation>/home/user/файл</translation>
    </message>
    <message>
        <source>/home/user/один.conf
/home/user/другой.conf</source>
        <translation>/home/user/один.conf
/home/user/другой.conf</translation>
    </message>
    <message>
        <source>Полные пути, по одному в строке.</source>
        <translation>Полные пути, по одному в строке.</translation>
    </message>
    <message>
        <source>Полный путь к файлу.</source>
        <translation>Полный путь к файлу.</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Заменить</source>
        <translation>Заменить</translation>
    </message>
</context>
<context>
    <name>PhysicalRow</name>
    <message>
        <source>Физическая сеть</source>
        <translation>Физическая сеть</translation>
    </message>
    <message>
        <source>нет Wi-Fi и Ethernet</source>
        <translation>нет Wi-Fi и Ethernet</translation>
    </message>
</context>
<context>
    <name>PlatesGallery</name>
    <message>
        <source>Журнал не читается</source>
        <translation>Журнал не читается</translation>
    </message>
    <message>
        <source>Нет доступа к файлу журнала.</source>
        <translation>Нет доступа к файлу журнала.</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Карточка</source>
        <translation>Карточка</translation>
    </message>
    <message>
        <source>Поверхность форм и сводок</source>
        <translation>Поверхность форм и сводок</translation>
    </message>
    <message>
        <source>Нет подключений</source>
        <translation>Нет подключений</translation>
    </message>
    <message>
        <source>Добавьте первое подключение.</source>
        <translation>Добавьте первое подключение.</translation>
    </message>
</context>
<context>
    <name>PreferencesPane</name>
    <message>
        <source>Не удалось открыть каталог с текстами лицензий: %1</source>
        <translation>Не удалось открыть каталог с текстами лицензий: %1</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Обновления приходят через менеджер пакетов (apt).</source>
        <translation>Обновления приходят через менеджер пакетов (apt).</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Версия</translation>
    </message>
    <message>
        <source>Открытые компоненты</source>
        <translation>Открытые компоненты</translation>
    </message>
    <message>
        <source>Лицензии…</source>
        <translation>Лицензии…</translation>
    </message>
    <message>
        <source>Открыть каталог с лицензиями открытых компонентов</source>
        <translation>Открыть каталог с лицензиями открытых компонентов</translation>
    </message>
    <message>
        <source>Приложение</source>
        <translation>Приложение</translation>
    </message>
    <message>
        <source>Гасить подключения при выходе</source>
        <translation>Гасить подключения при выходе</translation>
    </message>
    <message>
        <source>Выключено — служба держит туннели и после «Выйти» в меню значка.</source>
        <translation>Выключено — служба держит туннели и после «Выйти» в меню значка.</translation>
    </message>
    <message>
        <source>Открывать Пелорин при входе в систему</source>
        <translation>Открывать Пелорин при входе в систему</translation>
    </message>
</context>
<context>
    <name>ProbeLineView</name>
    <message>
        <source>нет маршрута</source>
        <translation>нет маршрута</translation>
    </message>
    <message>
        <source>через %1</source>
        <translation>через %1</translation>
    </message>
    <message>
        <source>· ожидается %1</source>
        <translation>· ожидается %1</translation>
    </message>
</context>
<context>
    <name>ProfileEditor</name>
    <message>
        <source>TCP-проверка</source>
        <translation>TCP-проверка</translation>
    </message>
    <message>
        <source>%1 В profiles.json и в журналы пароль не попадает.</source>
        <translation>%1 В profiles.json и в журналы пароль не попадает.</translation>
    </message>
    <message>
        <source>Пароль хранится в службе секретов системы (libsecret). В profiles.json и в журналы он не попадает.</source>
        <translation>Пароль хранится в службе секретов системы (libsecret). В profiles.json и в журналы он не попадает.</translation>
    </message>
    <message>
        <source>Редактор подключения</source>
        <translation>Редактор подключения</translation>
    </message>
    <message>
        <source>пусто</source>
        <translation>пусто</translation>
    </message>
    <message numerus="yes">
        <source>%n запись</source>
        <translation>
            <numerusform>%n запись</numerusform>
            <numerusform>%n записи</numerusform>
            <numerusform>%n записей</numerusform>
        </translation>
    </message>
    <message>
        <source>Подключение не выбрано</source>
        <translation>Подключение не выбрано</translation>
    </message>
    <message>
        <source>Выберите подключение в списке или добавьте новое.</source>
        <translation>Выберите подключение в списке или добавьте новое.</translation>
    </message>
    <message>
        <source>Открываем подключение…</source>
        <translation>Открываем подключение…</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Шлюз FortiGate</source>
        <translation>Шлюз FortiGate</translation>
    </message>
    <message>
        <source>SSL-VPN FortiGate в туннельном режиме, его ведёт openfortivpn. Порт обычно 443 или 10443. Область нужна, только если шлюз требует её в адресе входа.</source>
        <translation>SSL-VPN FortiGate в туннельном режиме, его ведёт openfortivpn. Порт обычно 443 или 10443. Область нужна, только если шлюз требует её в адресе входа.</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Офис</source>
        <translation>Офис</translation>
    </message>
    <message>
        <source>Адрес шлюза</source>
        <translation>Адрес шлюза</translation>
    </message>
    <message>
        <source>vpn.example.com или 203.0.113.10</source>
        <translation>vpn.example.com или 203.0.113.10</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Область (realm)</source>
        <translation>Область (realm)</translation>
    </message>
    <message>
        <source>обычно не нужна</source>
        <translation>обычно не нужна</translation>
    </message>
    <message>
        <source>Путь до шлюза</source>
        <translation>Путь до шлюза</translation>
    </message>
    <message>
        <source>Если шлюз пускает только с адресов определённых стран, включите выход нужной страны и эту галочку. Пока выход не подключён, к шлюзу не уходит ничего: напрямую, с адреса провайдера, подключение не пойдёт. Смена Wi-Fi туннель шлюза не обрывает, а обрыв выхода обрывает и его.</source>
        <translation>Если шлюз пускает только с адресов определённых стран, включите выход нужной страны и эту галочку. Пока выход не подключён, к шлюзу не уходит ничего: напрямую, с адреса провайдера, подключение не пойдёт. Смена Wi-Fi туннель шлюза не обрывает, а обрыв выхода обрывает и его.</translation>
    </message>
    <message>
        <source>Подключаться через выход в интернет</source>
        <translation>Подключаться через выход в интернет</translation>
    </message>
    <message>
        <source>Вход</source>
        <translation>Вход</translation>
    </message>
    <message>
        <source>Логин</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>в хранилище секретов</source>
        <translation>в хранилище секретов</translation>
    </message>
    <message>
        <source>Хранилище секретов не отдало пароль.</source>
        <translation>Хранилище секретов не отдало пароль.</translation>
    </message>
    <message>
        <source>Другие устройства</source>
        <translation>Другие устройства</translation>
    </message>
    <message>
        <source>Перед подключением Пелорин спросит через сайт, не подключено ли другое ваше устройство с этим профилем, и предложит поставить его на паузу. Выбитое устройство не переподключается в ответ, а ждёт, пока шлюз освободится. Нужны вход в аккаунт Пелорина и синхронизация профилей; без них Пелорин просто перестаёт переподключаться, если шлюз выбивает сессию дважды подряд.</source>
        <translation>Перед подключением Пелорин спросит через сайт, не подключено ли другое ваше устройство с этим профилем, и предложит поставить его на паузу. Выбитое устройство не переподключается в ответ, а ждёт, пока шлюз освободится. Нужны вход в аккаунт Пелорина и синхронизация профилей; без них Пелорин просто перестаёт переподключаться, если шлюз выбивает сессию дважды подряд.</translation>
    </message>
    <message>
        <source>Шлюз пускает под этим логином только одно устройство</source>
        <translation>Шлюз пускает под этим логином только одно устройство</translation>
    </message>
    <message>
        <source>Новый вход выбивает прежний: устройства уступают шлюз, а не выбивают друг друга</source>
        <translation>Новый вход выбивает прежний: устройства уступают шлюз, а не выбивают друг друга</translation>
    </message>
    <message>
        <source>Сертификат шлюза</source>
        <translation>Сертификат шлюза</translation>
    </message>
    <message>
        <source>Шлюз проверяется по системным корневым сертификатам. Если у него свой сертификат, при первом подключении Пелорин покажет отпечаток в карточке и спросит, доверять ли ему: кнопка «Доверять этому сертификату» впишет его сюда. Отпечатки можно вставить и самому.</source>
        <translation>Шлюз проверяется по системным корневым сертификатам. Если у него свой сертификат, при первом подключении Пелорин покажет отпечаток в карточке и спросит, доверять ли ему: кнопка «Доверять этому сертификату» впишет его сюда. Отпечатки можно вставить и самому.</translation>
    </message>
    <message>
        <source>Доверенные отпечатки (SHA-256)</source>
        <translation>Доверенные отпечатки (SHA-256)</translation>
    </message>
    <message>
        <source>по одному в строке:
64 шестнадцатеричные цифры,
можно через двоеточие</source>
        <translation>по одному в строке:
64 шестнадцатеричные цифры,
можно через двоеточие</translation>
    </message>
    <message>
        <source>Что идёт в туннель</source>
        <translation>Что идёт в туннель</translation>
    </message>
    <message>
        <source>По записи в строке; можно вставить и через запятую или пробел. Маршруты, которые присылает FortiGate, Пелорин не применяет: в туннель идёт только то, что перечислено здесь. Маршрут ставится на весь IP, все порты: RDP тоже идёт в туннель. Домен покрывает и поддомены. Один адрес или домен нельзя отдать двум подключениям.</source>
        <translation>По записи в строке; можно вставить и через запятую или пробел. Маршруты, которые присылает FortiGate, Пелорин не применяет: в туннель идёт только то, что перечислено здесь. Маршрут ставится на весь IP, все порты: RDP тоже идёт в туннель. Домен покрывает и поддомены. Один адрес или домен нельзя отдать двум подключениям.</translation>
    </message>
    <message>
        <source>IPv4-адреса и сети</source>
        <translation>IPv4-адреса и сети</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Домены</translation>
    </message>
    <message>
        <source>corp.example.com
intranet.example.org</source>
        <translation>corp.example.com
intranet.example.org</translation>
    </message>
    <message>
        <source>DNS для доменов</source>
        <translation>DNS для доменов</translation>
    </message>
    <message>
        <source>тот, что пришлёт шлюз</source>
        <translation>тот, что пришлёт шлюз</translation>
    </message>
    <message>
        <source>Нужна, только если включена проверка «%1»: нет соединения за 3 секунды — действие восстановления. Для RDP порт обычно 3389.</source>
        <translation>Нужна, только если включена проверка «%1»: нет соединения за 3 секунды — действие восстановления. Для RDP порт обычно 3389.</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Адрес</translation>
    </message>
    <message>
        <source>Адрес TCP-проверки</source>
        <translation>Адрес TCP-проверки</translation>
    </message>
    <message>
        <source>первый адрес профиля</source>
        <translation>первый адрес профиля</translation>
    </message>
    <message>
        <source>Порт TCP-проверки</source>
        <translation>Порт TCP-проверки</translation>
    </message>
    <message>
        <source>Удалить «%1»?</source>
        <translation>Удалить «%1»?</translation>
    </message>
    <message>
        <source>подключение</source>
        <translation>подключение</translation>
    </message>
    <message>
        <source>Подключение выключится, его маршруты и настройки DNS снимутся, пароль удалится из хранилища секретов.</source>
        <translation>Подключение выключится, его маршруты и настройки DNS снимутся, пароль удалится из хранилища секретов.</translation>
    </message>
    <message>
        <source>Удалить подключение</source>
        <translation>Удалить подключение</translation>
    </message>
</context>
<context>
    <name>ProtectionNoticeBlock</name>
    <message>
        <source>Скопировать текст</source>
        <translation>Скопировать текст</translation>
    </message>
</context>
<context>
    <name>RecoveryRow</name>
    <message>
        <source>по умолчанию</source>
        <translation>по умолчанию</translation>
    </message>
</context>
<context>
    <name>RouteProbeDialog</name>
    <message>
        <source>Проверка маршрута</source>
        <translation>Проверка маршрута</translation>
    </message>
    <message>
        <source>Отчёт о маршрутах</source>
        <translation>Отчёт о маршрутах</translation>
    </message>
    <message>
        <source>Спрашиваем у системы, куда уйдут пакеты…</source>
        <translation>Спрашиваем у системы, куда уйдут пакеты…</translation>
    </message>
    <message>
        <source>Проверка не выполнена</source>
        <translation>Проверка не выполнена</translation>
    </message>
    <message>
        <source>Чужой VPN забирает весь интернет</source>
        <translation>Чужой VPN забирает весь интернет</translation>
    </message>
    <message>
        <source>Физическая сеть</source>
        <translation>Физическая сеть</translation>
    </message>
    <message>
        <source>нет Wi-Fi и Ethernet</source>
        <translation>нет Wi-Fi и Ethernet</translation>
    </message>
    <message>
        <source>Физическая сеть: %1</source>
        <translation>Физическая сеть: %1</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Скопировать отчёт</source>
        <translation>Скопировать отчёт</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Готово</translation>
    </message>
</context>
<context>
    <name>SampleForm</name>
    <message>
        <source>Подключение</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>Образец формы: каждое поле пишет в черновик агента.</source>
        <translation>Образец формы: каждое поле пишет в черновик агента.</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Через выход</source>
        <translation>Через выход</translation>
    </message>
    <message>
        <source>Режим</source>
        <translation>Режим</translation>
    </message>
    <message>
        <source>Весь трафик</source>
        <translation>Весь трафик</translation>
    </message>
    <message>
        <source>Только сети</source>
        <translation>Только сети</translation>
    </message>
    <message>
        <source>Адреса</source>
        <translation>Адреса</translation>
    </message>
</context>
<context>
    <name>SaveBar</name>
    <message>
        <source>Исправьте поля, отмеченные красным</source>
        <translation>Исправьте поля, отмеченные красным</translation>
    </message>
    <message>
        <source>Сохранено</source>
        <translation>Сохранено</translation>
    </message>
    <message>
        <source>Новое подключение ещё не сохранено</source>
        <translation>Новое подключение ещё не сохранено</translation>
    </message>
    <message>
        <source>Есть несохранённые изменения</source>
        <translation>Есть несохранённые изменения</translation>
    </message>
    <message>
        <source>Удалить…</source>
        <translation>Удалить…</translation>
    </message>
    <message>
        <source>Удалить подключение</source>
        <translation>Удалить подключение</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Отменить</translation>
    </message>
    <message>
        <source>Вернуть</source>
        <translation>Вернуть</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Сохранить</translation>
    </message>
</context>
<context>
    <name>SectionTabs</name>
    <message>
        <source>Разделы подключения</source>
        <translation>Разделы подключения</translation>
    </message>
</context>
<context>
    <name>ServerScriptSheet</name>
    <message>
        <source>Подключение по SSH</source>
        <translation>Подключение по SSH</translation>
    </message>
    <message>
        <source>Пакеты WireGuard и маскировки</source>
        <translation>Пакеты WireGuard и маскировки</translation>
    </message>
    <message>
        <source>Ключ сервера и адрес этого компьютера</source>
        <translation>Ключ сервера и адрес этого компьютера</translation>
    </message>
    <message>
        <source>Маршрутизация и файрвол</source>
        <translation>Маршрутизация и файрвол</translation>
    </message>
    <message>
        <source>Запуск WireGuard и маскировки</source>
        <translation>Запуск WireGuard и маскировки</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Готово</translation>
    </message>
    <message>
        <source>Выполняется на %1…</source>
        <translation>Выполняется на %1…</translation>
    </message>
    <message>
        <source>Выполнение остановлено</source>
        <translation>Выполнение остановлено</translation>
    </message>
    <message>
        <source>Сервер настроен</source>
        <translation>Сервер настроен</translation>
    </message>
    <message>
        <source>Скрипт завершился с ошибкой</source>
        <translation>Скрипт завершился с ошибкой</translation>
    </message>
    <message>
        <source>Адрес этого компьютера в туннеле: %1. Он подставлен в форму выхода.</source>
        <translation>Адрес этого компьютера в туннеле: %1. Он подставлен в форму выхода.</translation>
    </message>
    <message>
        <source>Адрес VPS подставлен в форму выхода: %1.</source>
        <translation>Адрес VPS подставлен в форму выхода: %1.</translation>
    </message>
    <message>
        <source>Публичный ключ сервера подставлен в форму выхода.</source>
        <translation>Публичный ключ сервера подставлен в форму выхода.</translation>
    </message>
    <message>
        <source>Сервер уже работал на порту %1: он подставлен в форму выхода.</source>
        <translation>Сервер уже работал на порту %1: он подставлен в форму выхода.</translation>
    </message>
    <message>
        <source>Сервер уже работал с маскировкой: она включена в форме выхода.</source>
        <translation>Сервер уже работал с маскировкой: она включена в форме выхода.</translation>
    </message>
    <message>
        <source>Сервер уже работал без маскировки: она выключена в форме выхода.</source>
        <translation>Сервер уже работал без маскировки: она выключена в форме выхода.</translation>
    </message>
    <message>
        <source>Режим маскировки сервера запомнен в форме выхода.</source>
        <translation>Режим маскировки сервера запомнен в форме выхода.</translation>
    </message>
    <message>
        <source>Осталось сохранить выход.</source>
        <translation>Осталось сохранить выход.</translation>
    </message>
    <message>
        <source>Сервер успел выбрать адрес %1, он подставлен в форму. Выполните скрипт ещё раз, чтобы закончить настройку сервера.</source>
        <translation>Сервер успел выбрать адрес %1, он подставлен в форму. Выполните скрипт ещё раз, чтобы закончить настройку сервера.</translation>
    </message>
    <message>
        <source>Сервер выбрал адрес %1, он подставлен в форму, но скрипт завершился с ошибкой. Исправьте причину и выполните скрипт ещё раз.</source>
        <translation>Сервер выбрал адрес %1, он подставлен в форму, но скрипт завершился с ошибкой. Исправьте причину и выполните скрипт ещё раз.</translation>
    </message>
    <message>
        <source>Агент не прислал скрипт</source>
        <translation>Агент не прислал скрипт</translation>
    </message>
    <message>
        <source>Агент не ответил</source>
        <translation>Агент не ответил</translation>
    </message>
    <message>
        <source>Скрипт для VPS</source>
        <translation>Скрипт для VPS</translation>
    </message>
    <message>
        <source>Выход «%1»</source>
        <translation>Выход «%1»</translation>
    </message>
    <message>
        <source>Готовим скрипт…</source>
        <translation>Готовим скрипт…</translation>
    </message>
    <message>
        <source>Скрипт не получен.</source>
        <translation>Скрипт не получен.</translation>
    </message>
    <message>
        <source>Арендуйте VPS с Ubuntu 24.04 LTS или Debian 12 и своим белым IPv4 в нужной стране.</source>
        <translation>Арендуйте VPS с Ubuntu 24.04 LTS или Debian 12 и своим белым IPv4 в нужной стране.</translation>
    </message>
    <message>
        <source>Впишите адрес VPS и пароль root, затем нажмите «Выполнить скрипт». Пелорин сам зайдёт по SSH и выполнит скрипт.</source>
        <translation>Впишите адрес VPS и пароль root, затем нажмите «Выполнить скрипт». Пелорин сам зайдёт по SSH и выполнит скрипт.</translation>
    </message>
    <message>
        <source>Скрипт сам выберет свободный адрес этого компьютера в туннеле и напечатает ключ сервера. Пелорин подставит их в форму, останется сохранить выход. Если запускаете скрипт вручную, впишите в форму адрес и ключ из его вывода.</source>
        <translation>Скрипт сам выберет свободный адрес этого компьютера в туннеле и напечатает ключ сервера. Пелорин подставит их в форму, останется сохранить выход. Если запускаете скрипт вручную, впишите в форму адрес и ключ из его вывода.</translation>
    </message>
    <message>
        <source>Текст скрипта</source>
        <translation>Текст скрипта</translation>
    </message>
    <message>
        <source>В скрипте общий ключ (PSK): не публикуйте его. Пароль сервера в скрипт не попадает.</source>
        <translation>В скрипте общий ключ (PSK): не публикуйте его. Пароль сервера в скрипт не попадает.</translation>
    </message>
    <message>
        <source>Пароль сервера в скрипт не попадает.</source>
        <translation>Пароль сервера в скрипт не попадает.</translation>
    </message>
    <message>
        <source>Пользователь</source>
        <translation>Пользователь</translation>
    </message>
    <message>
        <source>Адрес VPS</source>
        <translation>Адрес VPS</translation>
    </message>
    <message>
        <source>Пароль сервера</source>
        <translation>Пароль сервера</translation>
    </message>
    <message>
        <source>Выполнить скрипт отсюда нельзя: на этом компьютере нет ssh.</source>
        <translation>Выполнить скрипт отсюда нельзя: на этом компьютере нет ssh.</translation>
    </message>
    <message>
        <source>Установите пакет openssh-client или скопируйте скрипт и выполните его на сервере от root сами.</source>
        <translation>Установите пакет openssh-client или скопируйте скрипт и выполните его на сервере от root сами.</translation>
    </message>
    <message>
        <source>Прошло времени: %1</source>
        <translation>Прошло времени: %1</translation>
    </message>
    <message>
        <source>пройден</source>
        <translation>пройден</translation>
    </message>
    <message>
        <source>идёт</source>
        <translation>идёт</translation>
    </message>
    <message>
        <source>ошибка</source>
        <translation>ошибка</translation>
    </message>
    <message>
        <source>остановлен</source>
        <translation>остановлен</translation>
    </message>
    <message>
        <source>не начат</source>
        <translation>не начат</translation>
    </message>
    <message>
        <source>Ожидание ответа сервера…</source>
        <translation>Ожидание ответа сервера…</translation>
    </message>
    <message>
        <source>Ошибка выполнения скрипта</source>
        <translation>Ошибка выполнения скрипта</translation>
    </message>
    <message>
        <source>Вывод скрипта</source>
        <translation>Вывод скрипта</translation>
    </message>
    <message>
        <source>Скопировать вывод</source>
        <translation>Скопировать вывод</translation>
    </message>
    <message>
        <source>Маскировка WireGuard на сервере выключена: туннель пойдёт на порт сервера напрямую.</source>
        <translation>Маскировка WireGuard на сервере выключена: туннель пойдёт на порт сервера напрямую.</translation>
    </message>
    <message>
        <source>Маскировка WireGuard на сервере включена.</source>
        <translation>Маскировка WireGuard на сервере включена.</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Скопировать скрипт</source>
        <translation>Скопировать скрипт</translation>
    </message>
    <message>
        <source>Выполнить скрипт</source>
        <translation>Выполнить скрипт</translation>
    </message>
    <message>
        <source>Останавливаем…</source>
        <translation>Останавливаем…</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Отменить</translation>
    </message>
    <message>
        <source>Отменить выполнение скрипта</source>
        <translation>Отменить выполнение скрипта</translation>
    </message>
    <message>
        <source>Сохранить выход</source>
        <translation>Сохранить выход</translation>
    </message>
    <message>
        <source>Выполнить ещё раз</source>
        <translation>Выполнить ещё раз</translation>
    </message>
    <message>
        <source>Переключить сервер?</source>
        <translation>Переключить сервер?</translation>
    </message>
    <message>
        <source>Режим маскировки меняется на самом сервере, а он общий для всех устройств. Остальные устройства на этом выходе перестанут подключаться, пока маскировку не переключат и на них.</source>
        <translation>Режим маскировки меняется на самом сервере, а он общий для всех устройств. Остальные устройства на этом выходе перестанут подключаться, пока маскировку не переключат и на них.</translation>
    </message>
    <message>
        <source>Переключить</source>
        <translation>Переключить</translation>
    </message>
</context>
<context>
    <name>ServiceBanner</name>
    <message>
        <source>Агент не запущен. %1</source>
        <translation>Агент не запущен. %1</translation>
    </message>
    <message>
        <source>Интерфейс перезапускает агента сам. %1</source>
        <translation>Интерфейс перезапускает агента сам. %1</translation>
    </message>
    <message>
        <source>Агент другой версии</source>
        <translation>Агент другой версии</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>Нет связи с агентом</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Настройки начаты заново</source>
        <translation>Настройки начаты заново</translation>
    </message>
    <message>
        <source>Пароли и ключи хранятся в файле</source>
        <translation>Пароли и ключи хранятся в файле</translation>
    </message>
</context>
<context>
    <name>ServiceSection</name>
    <message>
        <source>работает</source>
        <translation>работает</translation>
    </message>
    <message>
        <source>не запущена</source>
        <translation>не запущена</translation>
    </message>
    <message>
        <source>нет доступа</source>
        <translation>нет доступа</translation>
    </message>
    <message>
        <source>другой версии</source>
        <translation>другой версии</translation>
    </message>
    <message>
        <source>не отвечает</source>
        <translation>не отвечает</translation>
    </message>
    <message>
        <source>нет связи с агентом</source>
        <translation>нет связи с агентом</translation>
    </message>
    <message>
        <source>проверяется…</source>
        <translation>проверяется…</translation>
    </message>
    <message>
        <source>Служба</source>
        <translation>Служба</translation>
    </message>
    <message>
        <source>Служба Пелорина работает от имени системы как служба Windows «Pelorin VPN»: поднимает туннели, ставит маршруты и настройки DNS. Состояние — в оснастке «Службы» (services.msc).</source>
        <translation>Служба Пелорина работает от имени системы как служба Windows «Pelorin VPN»: поднимает туннели, ставит маршруты и настройки DNS. Состояние — в оснастке «Службы» (services.msc).</translation>
    </message>
    <message>
        <source>Служба Пелорина работает от root под systemd (pelorin-daemon): поднимает туннели, ставит маршруты и настройки DNS. Состояние — systemctl status pelorin-daemon.</source>
        <translation>Служба Пелорина работает от root под systemd (pelorin-daemon): поднимает туннели, ставит маршруты и настройки DNS. Состояние — systemctl status pelorin-daemon.</translation>
    </message>
    <message>
        <source>Служба: %1</source>
        <translation>Служба: %1</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Версия</translation>
    </message>
    <message>
        <source>Версия службы: %1</source>
        <translation>Версия службы: %1</translation>
    </message>
    <message>
        <source>Журнал службы</source>
        <translation>Журнал службы</translation>
    </message>
    <message>
        <source>Команда для PowerShell</source>
        <translation>Команда для PowerShell</translation>
    </message>
    <message>
        <source>Команда для терминала</source>
        <translation>Команда для терминала</translation>
    </message>
    <message>
        <source>Скопировать команду</source>
        <translation>Скопировать команду</translation>
    </message>
</context>
<context>
    <name>ServiceStateBlock</name>
    <message>
        <source>Подключения, которые держит служба, продолжают работать, но управлять ими нельзя. </source>
        <translation>Подключения, которые держит служба, продолжают работать, но управлять ими нельзя. </translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Скопировать команду</source>
        <translation>Скопировать команду</translation>
    </message>
    <message>
        <source>Открыть настройки</source>
        <translation>Открыть настройки</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Пелорин</source>
        <translation>Пелорин</translation>
    </message>
    <message>
        <source>Подключения</source>
        <translation>Подключения</translation>
    </message>
    <message>
        <source>Регламент</source>
        <translation>Регламент</translation>
    </message>
    <message>
        <source>Журналы</source>
        <translation>Журналы</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Экспортировать…</source>
        <translation>Экспортировать…</translation>
    </message>
    <message>
        <source>Сохранить все настройки, пароли и ключи в файл .pelorin.json</source>
        <translation>Сохранить все настройки, пароли и ключи в файл .pelorin.json</translation>
    </message>
    <message>
        <source>Идёт передача настроек…</source>
        <translation>Идёт передача настроек…</translation>
    </message>
    <message>
        <source>Импортировать…</source>
        <translation>Импортировать…</translation>
    </message>
    <message>
        <source>Заменить настройки содержимым файла .pelorin.json</source>
        <translation>Заменить настройки содержимым файла .pelorin.json</translation>
    </message>
    <message>
        <source>Импорт выключает подключения через службу, а она сейчас не отвечает</source>
        <translation>Импорт выключает подключения через службу, а она сейчас не отвечает</translation>
    </message>
    <message>
        <source>Значок Пелорина не виден</source>
        <translation>Значок Пелорина не виден</translation>
    </message>
    <message>
        <source>В вашей оболочке нет области уведомлений с поддержкой StatusNotifierItem (AppIndicator). В GNOME установите расширение AppIndicator (пакет gnome-shell-extension-appindicator), включите его в приложении «Расширения» и войдите в систему заново. В других оболочках добавьте на панель область уведомлений с поддержкой StatusNotifier (для Xfce — плагин xfce4-statusnotifier-plugin).</source>
        <translation>В вашей оболочке нет области уведомлений с поддержкой StatusNotifierItem (AppIndicator). В GNOME установите расширение AppIndicator (пакет gnome-shell-extension-appindicator), включите его в приложении «Расширения» и войдите в систему заново. В других оболочках добавьте на панель область уведомлений с поддержкой StatusNotifier (для Xfce — плагин xfce4-statusnotifier-plugin).</translation>
    </message>
    <message>
        <source>Больше не показывать</source>
        <translation>Больше не показывать</translation>
    </message>
</context>
<context>
    <name>StatusPage</name>
    <message>
        <source>Состояние подключения</source>
        <translation>Состояние подключения</translation>
    </message>
</context>
<context>
    <name>SwitchesGallery</name>
    <message>
        <source>Включено</source>
        <translation>Включено</translation>
    </message>
    <message>
        <source>Выключено</source>
        <translation>Выключено</translation>
    </message>
    <message>
        <source>Недоступно</source>
        <translation>Недоступно</translation>
    </message>
    <message>
        <source>Подключения</source>
        <translation>Подключения</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Настройки</translation>
    </message>
</context>
<context>
    <name>SyncCodeEntryDialog</name>
    <message>
        <source>Введите код восстановления</source>
        <translation>Введите код восстановления</translation>
    </message>
    <message>
        <source>На сайте уже есть данные. Код восстановления показан на другом компьютере с Пелорином: «Настройки», «Синхронизация», «Показать код восстановления».</source>
        <translation>На сайте уже есть данные. Код восстановления показан на другом компьютере с Пелорином: «Настройки», «Синхронизация», «Показать код восстановления».</translation>
    </message>
    <message>
        <source>XXXX-XXXX-XXXX-…</source>
        <translation>XXXX-XXXX-XXXX-…</translation>
    </message>
    <message>
        <source>Код восстановления</source>
        <translation>Код восстановления</translation>
    </message>
    <message>
        <source>Регистр, дефисы и пробелы не важны.</source>
        <translation>Регистр, дефисы и пробелы не важны.</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Подключить</source>
        <translation>Подключить</translation>
    </message>
</context>
<context>
    <name>SyncFormBlock</name>
    <message>
        <source>Синхронизация</source>
        <translation>Синхронизация</translation>
    </message>
    <message>
        <source>Тот же выход на других ваших компьютерах с Пелорином.</source>
        <translation>Тот же выход на других ваших компьютерах с Пелорином.</translation>
    </message>
    <message>
        <source>Только этот компьютер. На других компьютерах выход будет удалён.</source>
        <translation>Только этот компьютер. На других компьютерах выход будет удалён.</translation>
    </message>
    <message>
        <source>Тот же профиль на других ваших компьютерах с Пелорином.</source>
        <translation>Тот же профиль на других ваших компьютерах с Пелорином.</translation>
    </message>
    <message>
        <source>Только этот компьютер. На других компьютерах профиль будет удалён.</source>
        <translation>Только этот компьютер. На других компьютерах профиль будет удалён.</translation>
    </message>
    <message>
        <source>Синхронизировать через сайт</source>
        <translation>Синхронизировать через сайт</translation>
    </message>
</context>
<context>
    <name>SyncRecoveryDialog</name>
    <message>
        <source>Код восстановления</source>
        <translation>Код восстановления</translation>
    </message>
    <message>
        <source>Запишите его: он нужен, чтобы подключить другой компьютер. Если потерять ключ на всех устройствах и код, данные на сайте не расшифровать.</source>
        <translation>Запишите его: он нужен, чтобы подключить другой компьютер. Если потерять ключ на всех устройствах и код, данные на сайте не расшифровать.</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Скопировать</source>
        <translation>Скопировать</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Готово</translation>
    </message>
</context>
<context>
    <name>SyncSection</name>
    <message>
        <source>Данные синхронизации хранятся в вашем аккаунте Пелорина на сайте. Войдите в аккаунт на этом компьютере, и синхронизация продолжится.</source>
        <translation>Данные синхронизации хранятся в вашем аккаунте Пелорина на сайте. Войдите в аккаунт на этом компьютере, и синхронизация продолжится.</translation>
    </message>
    <message>
        <source>Синхронизация</source>
        <translation>Синхронизация</translation>
    </message>
    <message>
        <source>Данные шифруются на этом компьютере, и сайт Пелорина не может их прочитать. Ключ хранится только на ваших устройствах. Пароли подключений и общий ключ выхода тоже синхронизируются; адрес в туннеле и приватный ключ WireGuard остаются на этом компьютере. Нужен аккаунт Пелорина.</source>
        <translation>Данные шифруются на этом компьютере, и сайт Пелорина не может их прочитать. Ключ хранится только на ваших устройствах. Пароли подключений и общий ключ выхода тоже синхронизируются; адрес в туннеле и приватный ключ WireGuard остаются на этом компьютере. Нужен аккаунт Пелорина.</translation>
    </message>
    <message>
        <source>Не удалось включить синхронизацию</source>
        <translation>Не удалось включить синхронизацию</translation>
    </message>
    <message>
        <source>На этом компьютере нет ключа синхронизации. Введите код восстановления с другого компьютера.</source>
        <translation>На этом компьютере нет ключа синхронизации. Введите код восстановления с другого компьютера.</translation>
    </message>
    <message>
        <source>Код не принят</source>
        <translation>Код не принят</translation>
    </message>
    <message>
        <source>Данные на сайте не удалены</source>
        <translation>Данные на сайте не удалены</translation>
    </message>
    <message>
        <source>Синхронизировать профили через сайт Пелорина</source>
        <translation>Синхронизировать профили через сайт Пелорина</translation>
    </message>
    <message>
        <source>Выключение останавливает обмен: данные на сайте остаются.</source>
        <translation>Выключение останавливает обмен: данные на сайте остаются.</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>Состояние</translation>
    </message>
    <message>
        <source>Сверить сейчас</source>
        <translation>Сверить сейчас</translation>
    </message>
    <message>
        <source>Ввести код восстановления</source>
        <translation>Ввести код восстановления</translation>
    </message>
    <message>
        <source>Показать код восстановления</source>
        <translation>Показать код восстановления</translation>
    </message>
    <message>
        <source>Данные на сайте</source>
        <translation>Данные на сайте</translation>
    </message>
    <message>
        <source>Удалить их и выключить синхронизацию. Профили на этом компьютере останутся.</source>
        <translation>Удалить их и выключить синхронизацию. Профили на этом компьютере останутся.</translation>
    </message>
    <message>
        <source>Удалить данные на сайте…</source>
        <translation>Удалить данные на сайте…</translation>
    </message>
    <message>
        <source>Удалить данные синхронизации на сайте?</source>
        <translation>Удалить данные синхронизации на сайте?</translation>
    </message>
    <message>
        <source>Профили на этом компьютере останутся, синхронизация выключится. Чтобы включить её снова, понадобится новая выгрузка.</source>
        <translation>Профили на этом компьютере останутся, синхронизация выключится. Чтобы включить её снова, понадобится новая выгрузка.</translation>
    </message>
    <message>
        <source>Удалить данные</source>
        <translation>Удалить данные</translation>
    </message>
</context>
<context>
    <name>TrayMenu</name>
    <message>
        <source>Связь с агентом…</source>
        <translation>Связь с агентом…</translation>
    </message>
    <message>
        <source>Связь со службой…</source>
        <translation>Связь со службой…</translation>
    </message>
    <message>
        <source>Всё выключено</source>
        <translation>Всё выключено</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>Нет связи с агентом</translation>
    </message>
    <message>
        <source>Пелорин: %1</source>
        <translation>Пелорин: %1</translation>
    </message>
    <message>
        <source>Открыть Пелорин</source>
        <translation>Открыть Пелорин</translation>
    </message>
    <message>
        <source>Внутренние сети</source>
        <translation>Внутренние сети</translation>
    </message>
    <message>
        <source>Выход в интернет</source>
        <translation>Выход в интернет</translation>
    </message>
    <message>
        <source>Настройки…</source>
        <translation>Настройки…</translation>
    </message>
    <message>
        <source>Выйти</source>
        <translation>Выйти</translation>
    </message>
</context>
<context>
    <name>UnsavedForms</name>
    <message>
        <source>Прямо в интернет</source>
        <translation>Прямо в интернет</translation>
    </message>
</context>
<context>
    <name>ViewSwitch</name>
    <message>
        <source>Вид журнала</source>
        <translation>Вид журнала</translation>
    </message>
</context>
<context>
    <name>WarningsSection</name>
    <message>
        <source>Предупреждения</source>
        <translation>Предупреждения</translation>
    </message>
</context>
<context>
    <name>WatchdogLogView</name>
    <message>
        <source>Агент не ответил.</source>
        <translation>Агент не ответил.</translation>
    </message>
    <message>
        <source>Все подключения</source>
        <translation>Все подключения</translation>
    </message>
    <message>
        <source>Подключение</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>Только сбои</source>
        <translation>Только сбои</translation>
    </message>
    <message>
        <source>Очистить журнал регламентного задания?</source>
        <translation>Очистить журнал регламентного задания?</translation>
    </message>
    <message>
        <source>Не удалось прочитать журнал</source>
        <translation>Не удалось прочитать журнал</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Не удалось удалить старые файлы журнала</source>
        <translation>Не удалось удалить старые файлы журнала</translation>
    </message>
    <message>
        <source>Записей нет</source>
        <translation>Записей нет</translation>
    </message>
    <message>
        <source>Сбоев с выбранным фильтром не было.</source>
        <translation>Сбоев с выбранным фильтром не было.</translation>
    </message>
    <message>
        <source>Каждая проверка регламентного задания попадает сюда.</source>
        <translation>Каждая проверка регламентного задания попадает сюда.</translation>
    </message>
</context>
<context>
    <name>WatchdogPane</name>
    <message>
        <source>%1 с</source>
        <translation>%1 с</translation>
    </message>
    <message>
        <source>раз в %1 с</source>
        <translation>раз в %1 с</translation>
    </message>
    <message>
        <source>Регламент проверок</source>
        <translation>Регламент проверок</translation>
    </message>
    <message>
        <source>Справочник проверок недоступен</source>
        <translation>Справочник проверок недоступен</translation>
    </message>
    <message>
        <source>Агент ещё не прислал справочник проверок.</source>
        <translation>Агент ещё не прислал справочник проверок.</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Не удалось изменить настройки регламента</source>
        <translation>Не удалось изменить настройки регламента</translation>
    </message>
    <message>
        <source>Скрыть</source>
        <translation>Скрыть</translation>
    </message>
    <message>
        <source>Периоды</source>
        <translation>Периоды</translation>
    </message>
    <message>
        <source>Пинг считается отдельно и сам ничего не чинит. После сна компьютера все включённые проверки проходят в первые 5 секунд, не дожидаясь периода.</source>
        <translation>Пинг считается отдельно и сам ничего не чинит. После сна компьютера все включённые проверки проходят в первые 5 секунд, не дожидаясь периода.</translation>
    </message>
    <message>
        <source>Период проверок</source>
        <translation>Период проверок</translation>
    </message>
    <message>
        <source>Пинг шлюза</source>
        <translation>Пинг шлюза</translation>
    </message>
    <message>
        <source>Показывать пинг шлюза в меню</source>
        <translation>Показывать пинг шлюза в меню</translation>
    </message>
    <message>
        <source>Действие восстановления</source>
        <translation>Действие восстановления</translation>
    </message>
    <message>
        <source>Одно на приложение, чтобы сравнивать варианты по одному. Если процесса уже нет, сразу жёсткое. Паузы между попытками: 2, 5, 15, 30 секунд, дальше раз в минуту, без потолка.</source>
        <translation>Одно на приложение, чтобы сравнивать варианты по одному. Если процесса уже нет, сразу жёсткое. Паузы между попытками: 2, 5, 15, 30 секунд, дальше раз в минуту, без потолка.</translation>
    </message>
    <message>
        <source>Проверки</source>
        <translation>Проверки</translation>
    </message>
    <message>
        <source>В карточке подключения каждую проверку можно переопределить: «как в общих», «включено» или «выключено».</source>
        <translation>В карточке подключения каждую проверку можно переопределить: «как в общих», «включено» или «выключено».</translation>
    </message>
</context>
<context>
    <name>WatchdogTable</name>
    <message>
        <source>Время</source>
        <translation>Время</translation>
    </message>
    <message>
        <source>Подключение</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>Проверка</source>
        <translation>Проверка</translation>
    </message>
    <message>
        <source>Результат</source>
        <translation>Результат</translation>
    </message>
    <message>
        <source>Что сделано</source>
        <translation>Что сделано</translation>
    </message>
    <message>
        <source>Журнал регламентного задания</source>
        <translation>Журнал регламентного задания</translation>
    </message>
    <message>
        <source>Что сделано: %1</source>
        <translation>Что сделано: %1</translation>
    </message>
    <message>
        <source>Записи журнала</source>
        <translation>Записи журнала</translation>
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
        <translation>Вставить из буфера</translation>
    </message>
    <message>
        <source>Скопированный текст настроек Пелорина или файл WireGuard.</source>
        <translation>Скопированный текст настроек Пелорина или файл WireGuard.</translation>
    </message>
    <message>
        <source>Открыть файл…</source>
        <translation>Открыть файл…</translation>
    </message>
    <message>
        <source>Настройки сервера в файле: .conf WireGuard или .json Пелорина.</source>
        <translation>Настройки сервера в файле: .conf WireGuard или .json Пелорина.</translation>
    </message>
    <message>
        <source>Настроить мой сервер (VPS)</source>
        <translation>Настроить мой сервер (VPS)</translation>
    </message>
    <message>
        <source>Пелорин сам зайдёт на сервер по SSH и всё настроит: понадобится пароль root.</source>
        <translation>Пелорин сам зайдёт на сервер по SSH и всё настроит: понадобится пароль root.</translation>
    </message>
    <message>
        <source>Ввести вручную</source>
        <translation>Ввести вручную</translation>
    </message>
    <message>
        <source>Сервер уже настроен, есть его адрес и открытый ключ.</source>
        <translation>Сервер уже настроен, есть его адрес и открытый ключ.</translation>
    </message>
    <message>
        <source>Да, сервер есть</source>
        <translation>Да, сервер есть</translation>
    </message>
    <message>
        <source>Понадобятся его адрес и пароль root.</source>
        <translation>Понадобятся его адрес и пароль root.</translation>
    </message>
    <message>
        <source>Ещё нет</source>
        <translation>Ещё нет</translation>
    </message>
    <message>
        <source>Подскажем, что заказать и что скопировать.</source>
        <translation>Подскажем, что заказать и что скопировать.</translation>
    </message>
    <message>
        <source>Что нужно от сервера:</source>
        <translation>Что нужно от сервера:</translation>
    </message>
    <message>
        <source>Debian 12 или Ubuntu 22.04 и новее</source>
        <translation>Debian 12 или Ubuntu 22.04 и новее</translation>
    </message>
    <message>
        <source>публичный IPv4-адрес</source>
        <translation>публичный IPv4-адрес</translation>
    </message>
    <message>
        <source>вход по паролю root (SSH, порт 22)</source>
        <translation>вход по паролю root (SSH, порт 22)</translation>
    </message>
    <message>
        <source>открытый UDP-порт для WireGuard (по умолчанию 51820)</source>
        <translation>открытый UDP-порт для WireGuard (по умолчанию 51820)</translation>
    </message>
    <message>
        <source>Порядок:</source>
        <translation>Порядок:</translation>
    </message>
    <message>
        <source>закажите сервер у любого облачного провайдера</source>
        <translation>закажите сервер у любого облачного провайдера</translation>
    </message>
    <message>
        <source>скопируйте IP-адрес и пароль root из письма или панели</source>
        <translation>скопируйте IP-адрес и пароль root из письма или панели</translation>
    </message>
    <message>
        <source>вернитесь сюда и нажмите «У меня есть сервер»</source>
        <translation>вернитесь сюда и нажмите «У меня есть сервер»</translation>
    </message>
    <message>
        <source>Самый дешёвый тариф подойдёт. Страна сервера — это страна вашего выхода. Подойдёт любой провайдер с такими серверами, например Hetzner Cloud, DigitalOcean или Vultr; это примеры, не рекомендация.</source>
        <translation>Самый дешёвый тариф подойдёт. Страна сервера — это страна вашего выхода. Подойдёт любой провайдер с такими серверами, например Hetzner Cloud, DigitalOcean или Vultr; это примеры, не рекомендация.</translation>
    </message>
    <message>
        <source>IP-адрес или имя вашего VPS. Порт WireGuard обычно 51820; порт и пользователя SSH можно изменить на следующем шаге.</source>
        <translation>IP-адрес или имя вашего VPS. Порт WireGuard обычно 51820; порт и пользователя SSH можно изменить на следующем шаге.</translation>
    </message>
    <message>
        <source>Адрес VPS</source>
        <translation>Адрес VPS</translation>
    </message>
    <message>
        <source>Порт WireGuard</source>
        <translation>Порт WireGuard</translation>
    </message>
    <message>
        <source>Сервер настроен. Адрес в туннеле и ключ сервера уже подставлены.</source>
        <translation>Сервер настроен. Адрес в туннеле и ключ сервера уже подставлены.</translation>
    </message>
    <message>
        <source>Сервер ещё не настроен.</source>
        <translation>Сервер ещё не настроен.</translation>
    </message>
    <message>
        <source>Пелорин зайдёт на сервер по SSH, один раз выполнит скрипт и забудет пароль.</source>
        <translation>Пелорин зайдёт на сервер по SSH, один раз выполнит скрипт и забудет пароль.</translation>
    </message>
    <message>
        <source>Выполнить ещё раз…</source>
        <translation>Выполнить ещё раз…</translation>
    </message>
    <message>
        <source>Настроить сервер…</source>
        <translation>Настроить сервер…</translation>
    </message>
    <message>
        <source>Сначала настройте сервер</source>
        <translation>Сначала настройте сервер</translation>
    </message>
    <message>
        <source>Скрипт ставит WireGuard при необходимости и дописывает этот компьютер в peer, остальные peer не меняются. Если вход по паролю закрыт, скопируйте скрипт в окне настройки и выполните его на сервере от root сами.</source>
        <translation>Скрипт ставит WireGuard при необходимости и дописывает этот компьютер в peer, остальные peer не меняются. Если вход по паролю закрыт, скопируйте скрипт в окне настройки и выполните его на сервере от root сами.</translation>
    </message>
    <message>
        <source>Открытый ключ — 44 символа, его печатает `wg show` на сервере.</source>
        <translation>Открытый ключ — 44 символа, его печатает `wg show` на сервере.</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Открытый ключ сервера</source>
        <translation>Открытый ключ сервера</translation>
    </message>
    <message>
        <source>На сервере в разделе [Peer] должен быть этот открытый ключ. Добавьте его до подключения.</source>
        <translation>На сервере в разделе [Peer] должен быть этот открытый ключ. Добавьте его до подключения.</translation>
    </message>
    <message>
        <source>Открытый ключ клиента</source>
        <translation>Открытый ключ клиента</translation>
    </message>
    <message>
        <source>ключа нет или он не разбирается</source>
        <translation>ключа нет или он не разбирается</translation>
    </message>
    <message>
        <source>Дополнительно</source>
        <translation>Дополнительно</translation>
    </message>
    <message>
        <source>Общий ключ (PSK) необязателен: если он есть на сервере, впишите его сюда.</source>
        <translation>Общий ключ (PSK) необязателен: если он есть на сервере, впишите его сюда.</translation>
    </message>
    <message>
        <source>Общий ключ (PSK)</source>
        <translation>Общий ключ (PSK)</translation>
    </message>
    <message>
        <source>необязательно</source>
        <translation>необязательно</translation>
    </message>
    <message>
        <source>Адрес в туннеле, например 10.66.66.2/32, должен совпадать с тем, что записан для этого компьютера в [Peer] на сервере. DNS — на VPS или публичный.</source>
        <translation>Адрес в туннеле, например 10.66.66.2/32, должен совпадать с тем, что записан для этого компьютера в [Peer] на сервере. DNS — на VPS или публичный.</translation>
    </message>
    <message>
        <source>Адрес в туннеле</source>
        <translation>Адрес в туннеле</translation>
    </message>
    <message>
        <source>DNS</source>
        <translation>DNS</translation>
    </message>
    <message>
        <source>Без названия выход назовётся по стране или адресу сервера.</source>
        <translation>Без названия выход назовётся по стране или адресу сервера.</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Страна</source>
        <translation>Страна</translation>
    </message>
</context>
<context>
    <name>WizardInternalSteps</name>
    <message>
        <source>Укажите хотя бы один адрес или сеть: иначе в туннель ничего не пойдёт</source>
        <translation>Укажите хотя бы один адрес или сеть: иначе в туннель ничего не пойдёт</translation>
    </message>
    <message>
        <source>Понадобится:</source>
        <translation>Понадобится:</translation>
    </message>
    <message>
        <source>адрес шлюза FortiGate</source>
        <translation>адрес шлюза FortiGate</translation>
    </message>
    <message>
        <source>логин и пароль</source>
        <translation>логин и пароль</translation>
    </message>
    <message>
        <source>какие адреса и домены идут через шлюз</source>
        <translation>какие адреса и домены идут через шлюз</translation>
    </message>
    <message>
        <source>Данные для входа обычно дают в ИТ-отделе. Пароль хранится в хранилище секретов этого компьютера, в журналы он не попадает.</source>
        <translation>Данные для входа обычно дают в ИТ-отделе. Пароль хранится в хранилище секретов этого компьютера, в журналы он не попадает.</translation>
    </message>
    <message>
        <source>Адрес — IP или имя, например</source>
        <translation>Адрес — IP или имя, например</translation>
    </message>
    <message>
        <source>. Порт обычно 443 или 10443. Сертификат шлюза Пелорин проверит при первом подключении и предложит доверять ему, если система его не знает.</source>
        <translation>. Порт обычно 443 или 10443. Сертификат шлюза Пелорин проверит при первом подключении и предложит доверять ему, если система его не знает.</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Офис</source>
        <translation>Офис</translation>
    </message>
    <message>
        <source>Адрес шлюза</source>
        <translation>Адрес шлюза</translation>
    </message>
    <message>
        <source>vpn.example.com или 203.0.113.10</source>
        <translation>vpn.example.com или 203.0.113.10</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Вход по одноразовому коду (2FA) пока не поддерживается.</source>
        <translation>Вход по одноразовому коду (2FA) пока не поддерживается.</translation>
    </message>
    <message>
        <source>Логин</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Дополнительно</source>
        <translation>Дополнительно</translation>
    </message>
    <message>
        <source>Область нужна, только если шлюз требует её в адресе входа.</source>
        <translation>Область нужна, только если шлюз требует её в адресе входа.</translation>
    </message>
    <message>
        <source>Область (realm)</source>
        <translation>Область (realm)</translation>
    </message>
    <message>
        <source>обычно не нужна</source>
        <translation>обычно не нужна</translation>
    </message>
    <message>
        <source>IPv4-адреса и сети</source>
        <translation>IPv4-адреса и сети</translation>
    </message>
    <message>
        <source>По записи в строке: сети в формате CIDR, например 10.0.0.0/8 или 192.168.10.0/24; отдельный адрес — 10.1.2.3. Остальной трафик пойдёт мимо шлюза.</source>
        <translation>По записи в строке: сети в формате CIDR, например 10.0.0.0/8 или 192.168.10.0/24; отдельный адрес — 10.1.2.3. Остальной трафик пойдёт мимо шлюза.</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Домены</translation>
    </message>
    <message>
        <source>corp.example.com
intranet.example.org</source>
        <translation>corp.example.com
intranet.example.org</translation>
    </message>
    <message>
        <source>Домен покрывает и поддомены: их спросит DNS шлюза.</source>
        <translation>Домен покрывает и поддомены: их спросит DNS шлюза.</translation>
    </message>
    <message>
        <source>Если оставить пустым, Пелорин возьмёт DNS у шлюза.</source>
        <translation>Если оставить пустым, Пелорин возьмёт DNS у шлюза.</translation>
    </message>
    <message>
        <source>DNS для доменов</source>
        <translation>DNS для доменов</translation>
    </message>
    <message>
        <source>тот, что пришлёт шлюз</source>
        <translation>тот, что пришлёт шлюз</translation>
    </message>
</context>
<context>
    <name>WizardReviewStep</name>
    <message>
        <source>Название</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Шлюз</source>
        <translation>Шлюз</translation>
    </message>
    <message>
        <source>Пользователь</source>
        <translation>Пользователь</translation>
    </message>
    <message>
        <source>Адреса и сети</source>
        <translation>Адреса и сети</translation>
    </message>
    <message>
        <source>Домены</source>
        <translation>Домены</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Сервер</translation>
    </message>
    <message>
        <source>Адрес в туннеле</source>
        <translation>Адрес в туннеле</translation>
    </message>
    <message>
        <source>DNS</source>
        <translation>DNS</translation>
    </message>
    <message>
        <source>Сервер настроен</source>
        <translation>Сервер настроен</translation>
    </message>
    <message>
        <source>скриптом</source>
        <translation>скриптом</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>нет</translation>
    </message>
    <message>
        <source>Сертификат шлюза проверится при первом подключении.</source>
        <translation>Сертификат шлюза проверится при первом подключении.</translation>
    </message>
    <message>
        <source>Если система его не знает, карточка подключения покажет отпечаток и предложит доверять ему.</source>
        <translation>Если система его не знает, карточка подключения покажет отпечаток и предложит доверять ему.</translation>
    </message>
    <message>
        <source>Ключ клиента создан на этом компьютере: добавьте его открытую часть на сервер.</source>
        <translation>Ключ клиента создан на этом компьютере: добавьте его открытую часть на сервер.</translation>
    </message>
    <message>
        <source>Убедитесь, что открытый ключ этого компьютера добавлен на сервер.</source>
        <translation>Убедитесь, что открытый ключ этого компьютера добавлен на сервер.</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Скопировать открытый ключ</source>
        <translation>Скопировать открытый ключ</translation>
    </message>
    <message>
        <source>Добавить компьютер на VPS…</source>
        <translation>Добавить компьютер на VPS…</translation>
    </message>
    <message>
        <source>Из кода придут сети «Прямо в интернет»: %1.</source>
        <translation>Из кода придут сети «Прямо в интернет»: %1.</translation>
    </message>
    <message>
        <source>Подключить сразу</source>
        <translation>Подключить сразу</translation>
    </message>
    <message>
        <source>Второй выход заменяет первый: прежний выход отключится.</source>
        <translation>Второй выход заменяет первый: прежний выход отключится.</translation>
    </message>
</context>
<context>
    <name>connectionFormat</name>
    <message numerus="yes">
        <source>%n попытка</source>
        <translation>
            <numerusform>%n попытка</numerusform>
            <numerusform>%n попытки</numerusform>
            <numerusform>%n попыток</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n домен</source>
        <translation>
            <numerusform>%n домен</numerusform>
            <numerusform>%n домена</numerusform>
            <numerusform>%n доменов</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 д %2 ч</source>
        <translation>%1 д %2 ч</translation>
    </message>
    <message>
        <source>%1 ч %2 мин</source>
        <translation>%1 ч %2 мин</translation>
    </message>
    <message>
        <source>%1 мин</source>
        <translation>%1 мин</translation>
    </message>
    <message>
        <source>меньше минуты</source>
        <translation>меньше минуты</translation>
    </message>
    <message>
        <source>%1 с назад</source>
        <translation>%1 с назад</translation>
    </message>
    <message>
        <source>%1 назад</source>
        <translation>%1 назад</translation>
    </message>
    <message>
        <source>%1, следующая через %2 с</source>
        <translation>%1, следующая через %2 с</translation>
    </message>
    <message>
        <source>нет ответа</source>
        <translation>нет ответа</translation>
    </message>
    <message>
        <source>%1 мс</source>
        <translation>%1 мс</translation>
    </message>
    <message>
        <source>%1 через %2</source>
        <translation>%1 через %2</translation>
    </message>
    <message>
        <source>Отключено</source>
        <translation>Отключено</translation>
    </message>
    <message>
        <source>Список пуст</source>
        <translation>Список пуст</translation>
    </message>
    <message numerus="yes">
        <source>%n запись мимо выхода</source>
        <translation>
            <numerusform>%n запись мимо выхода</numerusform>
            <numerusform>%n записи мимо выхода</numerusform>
            <numerusform>%n записей мимо выхода</numerusform>
        </translation>
    </message>
    <message>
        <source>Новый выход</source>
        <translation>Новый выход</translation>
    </message>
    <message>
        <source>Новое подключение</source>
        <translation>Новое подключение</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>Состояние</translation>
    </message>
    <message>
        <source>Подключено</source>
        <comment>ячейка «Туннель»: сколько подключено</comment>
        <translation>Подключено</translation>
    </message>
    <message>
        <source>Пинг</source>
        <translation>Пинг</translation>
    </message>
    <message>
        <source>Интерфейс</source>
        <translation>Интерфейс</translation>
    </message>
    <message>
        <source>Адрес в туннеле</source>
        <translation>Адрес в туннеле</translation>
    </message>
    <message>
        <source>Пингуется адрес</source>
        <translation>Пингуется адрес</translation>
    </message>
    <message>
        <source>указан вручную</source>
        <translation>указан вручную</translation>
    </message>
    <message>
        <source>прислал шлюз</source>
        <translation>прислал шлюз</translation>
    </message>
    <message>
        <source>не нужен: доменов нет</source>
        <translation>не нужен: доменов нет</translation>
    </message>
    <message>
        <source>шлюз не прислал DNS, укажите его вручную</source>
        <translation>шлюз не прислал DNS, укажите его вручную</translation>
    </message>
    <message>
        <source>ждём ответ шлюза</source>
        <translation>ждём ответ шлюза</translation>
    </message>
    <message>
        <source>через %1</source>
        <translation>через %1</translation>
    </message>
    <message>
        <source>напрямую, без ретранслятора</source>
        <translation>напрямую, без ретранслятора</translation>
    </message>
    <message>
        <source>системные корневые и доверенные отпечатки: %1</source>
        <translation>системные корневые и доверенные отпечатки: %1</translation>
    </message>
    <message>
        <source>по системным корневым сертификатам</source>
        <translation>по системным корневым сертификатам</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>нет</translation>
    </message>
    <message>
        <source>сетей и адресов — %1, доменов — %2</source>
        <translation>сетей и адресов — %1, доменов — %2</translation>
    </message>
    <message>
        <source>нет маршрута</source>
        <translation>нет маршрута</translation>
    </message>
    <message>
        <source>%1, ожидается %2</source>
        <translation>%1, ожидается %2</translation>
    </message>
    <message>
        <source>Чужой VPN забирает весь интернет: %1</source>
        <translation>Чужой VPN забирает весь интернет: %1</translation>
    </message>
    <message>
        <source>Физическая сеть: %1</source>
        <translation>Физическая сеть: %1</translation>
    </message>
</context>
<context>
    <name>logFormat</name>
    <message numerus="yes">
        <source>%n запись</source>
        <translation>
            <numerusform>%n запись</numerusform>
            <numerusform>%n записи</numerusform>
            <numerusform>%n записей</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n строка</source>
        <translation>
            <numerusform>%n строка</numerusform>
            <numerusform>%n строки</numerusform>
            <numerusform>%n строк</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>pelorin::ui::AgentClient</name>
    <message>
        <source>Агент не ответил на команду за %1 с</source>
        <translation>Агент не ответил на команду за %1 с</translation>
    </message>
    <message>
        <source>Нет связи с агентом</source>
        <translation>Нет связи с агентом</translation>
    </message>
    <message>
        <source>Связь с агентом…</source>
        <translation>Связь с агентом…</translation>
    </message>
</context>
<context>
    <name>pelorin::ui::AgentProcess</name>
    <message>
        <source>Слишком большой текст: больше %1 МиБ</source>
        <translation>Слишком большой текст: больше %1 МиБ</translation>
    </message>
    <message>
        <source>Агент говорит на протоколе %1.x, интерфейс — на %2.x. Обновите Пелорин.</source>
        <translation>Агент говорит на протоколе %1.x, интерфейс — на %2.x. Обновите Пелорин.</translation>
    </message>
    <message>
        <source>Агент отклонил рукопожатие (%1)</source>
        <translation>Агент отклонил рукопожатие (%1)</translation>
    </message>
    <message>
        <source>Агент не ответил на hello за %1 с</source>
        <translation>Агент не ответил на hello за %1 с</translation>
    </message>
    <message>
        <source>Не удалось запустить агента (%1): %2</source>
        <translation>Не удалось запустить агента (%1): %2</translation>
    </message>
    <message>
        <source>Агент аварийно завершился</source>
        <translation>Агент аварийно завершился</translation>
    </message>
    <message>
        <source>Агент завершился (код %1)</source>
        <translation>Агент завершился (код %1)</translation>
    </message>
</context>
<context>
    <name>transferFormat</name>
    <message>
        <source>Пелорин %1.pelorin.json</source>
        <translation>Пелорин %1.pelorin.json</translation>
    </message>
    <message>
        <source>Файл не записан: </source>
        <translation>Файл не записан: </translation>
    </message>
    <message>
        <source>Файл не прочитан: </source>
        <translation>Файл не прочитан: </translation>
    </message>
    <message>
        <source>Текущие настройки не изменились.</source>
        <translation>Текущие настройки не изменились.</translation>
    </message>
    <message>
        <source>Файл не записан</source>
        <translation>Файл не записан</translation>
    </message>
    <message>
        <source>Экспорт не выполнен</source>
        <translation>Экспорт не выполнен</translation>
    </message>
    <message>
        <source>Файл не принят</source>
        <translation>Файл не принят</translation>
    </message>
    <message>
        <source>Файл не прочитан</source>
        <translation>Файл не прочитан</translation>
    </message>
    <message>
        <source>Часть файлов не принята</source>
        <translation>Часть файлов не принята</translation>
    </message>
    <message>
        <source>Файлы не приняты</source>
        <translation>Файлы не приняты</translation>
    </message>
</context>
</TS>
